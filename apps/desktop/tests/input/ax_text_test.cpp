// Accessibility text access and the focus probe on the simulated desktop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input/app_input/native.hpp"
#include "input/ax_text/ax_text.hpp"
#include "input/input_focus/input_focus.hpp"
#include "input/input_focus/input_focus_testing.hpp"
#include "input/input_target/input_target.hpp"
#include "insertion_fixture.hpp"

namespace {

using platform::AxRange;
using platform::SimDesktop;
using testing_support::InsertionFixture;

TEST(AxTextUrlHost, Table) {
  struct Case {
    std::string url;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"https://Mail.Example.COM/inbox", "mail.example.com"},
      {"https://user:pw@Host.org:8080/x?y#z", "host.org"},
      {"http://a@b@c.net", "c.net"},
      {"https://host?q=1", "host"},
      {"https://host#frag", "host"},
      {"file:///tmp/x", std::nullopt},
      {"about:blank", std::nullopt},
      {"mail.example.com/inbox", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ax_text::url_host(c.url), c.want) << c.url;
}

struct AxTextTest : ::testing::Test, InsertionFixture {};

TEST_F(AxTextTest, SecureFieldsAreNeverRead) {
  for (auto [role, sub] :
       {std::pair{"AXSecureTextField", ""}, std::pair{"AXTextField", "AXSecureTextField"}}) {
    sim.change_node(field, [&](SimDesktop::Node& n) {
      n.role = role;
      n.subrole = sub;
      n.value = "hunter2";
    });
    auto el = element(field);
    EXPECT_FALSE(el.readable());
    EXPECT_EQ(el.value(), std::nullopt);
    EXPECT_EQ(el.selection(), std::nullopt);
    EXPECT_FALSE(el.shows_placeholder("hunter2"));
    EXPECT_FALSE(el.select(0, 1));
  }
}

TEST_F(AxTextTest, ForeignSystemFocusFallsBackToTheTargetsOwnFocus) {
  int panel = sim.add_node({.pid = OTHER, .value = "panel"});
  sim.set_system_focus(panel);
  auto in = ax_text::focused_element_in(desktop, EDITOR);
  ASSERT_TRUE(in);
  EXPECT_EQ(sim.id_of(in->ref()), field);
  auto any = ax_text::focused_element(desktop, EDITOR);
  ASSERT_TRUE(any);
  EXPECT_EQ(sim.id_of(any->ref()), panel);
}

// A lookup in one application never waits for another one that hangs, while the desktop-wide focus still
// answers for an application that names no focused element of its own.
TEST_F(AxTextTest, AHungApplicationElsewhereNeverDelaysALookup) {
  int panel = sim.add_node({.pid = OTHER, .value = "panel"});
  sim.set_system_focus(panel);
  sim.hang(panel, true);
  const auto before = clock.now();
  auto in = drive([&] { return ax_text::focused_element_in(desktop, EDITOR); });
  ASSERT_TRUE(in);
  EXPECT_EQ(sim.id_of(in->ref()), field);
  EXPECT_EQ(clock.now(), before);
  sim.hang(panel, false);

  sim.focus(EDITOR, std::nullopt);
  sim.set_system_focus(field);
  in = ax_text::focused_element_in(desktop, EDITOR);
  ASSERT_TRUE(in);
  EXPECT_EQ(sim.id_of(in->ref()), field);
}

TEST_F(AxTextTest, PlaceholderSigns) {
  auto el = [&] { return element(field); };
  set_field("");
  EXPECT_FALSE(el().shows_placeholder(""));
  sim.change_node(field, [](SimDesktop::Node& n) { n.classes = {"editor", "ql-blank"}; });
  EXPECT_TRUE(el().shows_placeholder("anything"));
  sim.change_node(field, [](SimDesktop::Node& n) { n.classes = {"ql-blank-not"}; });
  EXPECT_FALSE(el().shows_placeholder(""));
  int child =
      sim.add_node({.pid = EDITOR, .role = "AXGroup", .classes = {"is-editor-empty"}, .parent = field});
  EXPECT_TRUE(el().shows_placeholder("Write here"));
  sim.change_node(child, [](SimDesktop::Node& n) { n.classes = {}; });
  (void)sim.add_node({.pid = EDITOR, .role = "AXGroup", .classes = {"is-editor-empty"}, .parent = field});
  EXPECT_FALSE(el().shows_placeholder("Write here"));  // only the first child counts
  sim.change_node(field, [](SimDesktop::Node& n) { n.placeholder = " Write here "; });
  EXPECT_TRUE(el().shows_placeholder("Write here\n"));
}

TEST_F(AxTextTest, WebHostSearchStopsAfterFortyAncestors) {
  int top = sim.add_node({.pid = EDITOR, .role = "AXWebArea", .url = "https://deep.example/"});
  int at = top;
  for (int i = 0; i < 40; ++i) at = sim.add_node({.pid = EDITOR, .role = "AXGroup", .parent = at});
  // The field is 41 levels below the web area: out of reach.
  int deep = sim.add_node({.pid = EDITOR, .value = "", .selection = AxRange{0, 0}, .parent = at});
  sim.focus(EDITOR, deep);
  EXPECT_EQ(element(deep).web_host(), std::nullopt);
  const int up = sim.node(at).parent;
  sim.change_node(deep, [&](SimDesktop::Node& n) { n.parent = up; });
  EXPECT_EQ(element(deep).web_host(), "deep.example");
}

TEST_F(AxTextTest, WakeAnswersTrueOncePerPid) {
  EXPECT_TRUE(ax_text::wake(desktop, EDITOR));
  EXPECT_FALSE(ax_text::wake(desktop, EDITOR));
  sim.relaunch(EDITOR);
  EXPECT_FALSE(ax_text::wake(desktop, EDITOR));
  EXPECT_EQ(sim.manual_accessibility(), std::vector<std::int32_t>{EDITOR});
}

TEST_F(AxTextTest, PollWithoutLimitReadsOnceAndRetriesOtherwise) {
  int calls = 0;
  auto probe = [&]() -> std::optional<int> {
    ++calls;
    return calls >= 3 ? std::optional<int>(calls) : std::nullopt;
  };
  EXPECT_EQ(ax_text::poll<int>(clock, runtime::Duration::zero(), probe, [] { return true; }), std::nullopt);
  EXPECT_EQ(calls, 1);
  calls = 0;
  auto got =
      drive([&] { return ax_text::poll<int>(clock, std::chrono::seconds(1), probe, [] { return true; }); });
  EXPECT_EQ(got, 3);
  calls = 0;
  EXPECT_EQ(
      drive([&] { return ax_text::poll<int>(clock, std::chrono::seconds(1), probe, [] { return false; }); }),
      std::nullopt);
  EXPECT_EQ(calls, 1);
}

TEST_F(AxTextTest, HungApplicationAnswersNothingWithinTheTimeOut) {
  sim.hang(field, true);
  const auto start = clock.now();
  auto v = drive([&] { return element(field).value(); });
  EXPECT_EQ(v, std::nullopt);
  EXPECT_GE(clock.now() - start, std::chrono::seconds(1));
  sim.hang(field, false);
}

// ---- the focus probe -------------------------------------------------------------------------------------

struct FocusProbeTest : ::testing::Test, InsertionFixture {
  ~FocusProbeTest() override {
    // Release every hung probe and let its thread finish before the desktop goes.
    sim.hang(field, false);
    while (input_focus::running_probes_for_tests() > 0) std::this_thread::yield();
  }
  input_focus::ProbeAnswer run_probe() { return input_focus::probe(desktop, EDITOR); }
};

TEST_F(FocusProbeTest, ProbeAnswers) {
  EXPECT_EQ(run_probe(), input_focus::FocusResult::Editable);
  sim.change_node(field, [](SimDesktop::Node& n) { n.enabled = false; });
  EXPECT_EQ(run_probe(), input_focus::FocusResult::NotEditable);
  sim.change_node(field, [](SimDesktop::Node& n) {
    n.enabled = true;
    n.settable = false;
  });
  EXPECT_EQ(run_probe(), input_focus::FocusResult::NotEditable);
  sim.change_node(field, [](SimDesktop::Node& n) {
    n.settable = true;
    n.role = "AXWebArea";
  });
  EXPECT_EQ(run_probe(), input_focus::FocusResult::NotEditable);
  sim.focus(EDITOR, std::nullopt);
  auto none = run_probe();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "AX attribute error " + std::to_string(platform::AX_ERROR_NO_VALUE));
  sim.focus(EDITOR, field);
  sim.fail_attribute(field, "AXValueSettable", -25205);
  sim.change_node(field, [](SimDesktop::Node& n) { n.role = "AXTextArea"; });
  EXPECT_EQ(run_probe().error().message(), "AX settable error -25205");
  sim.quit(EDITOR);
  EXPECT_EQ(run_probe().error().message(), "could not create AX application");
}

TEST_F(FocusProbeTest, RegistryRefusesAThirdYoungProbe) {
  sim.hang(field, true);
  const auto g = input_focus::next_generation();
  auto a = input_focus::Probe::start(desktop, EDITOR, g);
  auto b = input_focus::Probe::start(desktop, EDITOR, g);
  auto c = input_focus::Probe::start(desktop, EDITOR, g);
  EXPECT_EQ(std::move(c).wait(std::chrono::milliseconds(0)).error().message(), input_focus::WORKER_BUSY);
  EXPECT_EQ(input_focus::running_probes_for_tests(), 2u);
  // Older than two seconds, they no longer count as young: more may start, up to six in all.
  clock.advance(std::chrono::seconds(2));
  for (int i = 0; i < 4; ++i) {
    clock.advance(std::chrono::seconds(2));
    (void)input_focus::Probe::start(desktop, EDITOR, g);
  }
  EXPECT_EQ(input_focus::running_probes_for_tests(), 6u);
  clock.advance(std::chrono::seconds(2));
  EXPECT_EQ(
      input_focus::Probe::start(desktop, EDITOR, g).wait(std::chrono::milliseconds(0)).error().message(),
      input_focus::WORKER_BUSY);
  sim.hang(field, false);
  EXPECT_EQ(std::move(a).wait(std::chrono::hours(1)), input_focus::FocusResult::Editable);
  EXPECT_EQ(std::move(b).wait(std::chrono::hours(1)), input_focus::FocusResult::Editable);
}

TEST_F(FocusProbeTest, NewGenerationSilencesARunningProbe) {
  sim.hang(field, true);
  auto p = input_focus::Probe::start(desktop, EDITOR, input_focus::next_generation());
  (void)input_focus::next_generation();
  sim.hang(field, false);
  while (input_focus::running_probes_for_tests() > 0) std::this_thread::yield();
  EXPECT_EQ(std::move(p).wait(std::chrono::milliseconds(0)).error().message(), input_focus::PROBE_TIMED_OUT);
}

TEST_F(FocusProbeTest, CaptureNamesTheFrontmostAppAndProbesIt) {
  auto t = input_target::InputTarget::capture(desktop);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->pid, EDITOR);
  EXPECT_EQ(t->bundle_id, "com.example.editor");
  EXPECT_EQ(t->generation, input_focus::current_generation());
  ASSERT_TRUE(t->process);
  EXPECT_TRUE(t->process->is_current(desktop));
  EXPECT_EQ(std::move(*t->probe).wait(std::chrono::hours(1)), input_focus::FocusResult::Editable);
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.bundle_id = ""; });
  EXPECT_FALSE(input_target::InputTarget::capture(desktop));
}

}  // namespace
