// The undo of a rewrite on the simulated desktop, on the manual clock: what one press of the key finds,
// selects, pastes, logs, plays and tells the notice window; and the notice card's copy of the raw text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "command_harness.hpp"
#include "dictation/undo_rewrite/hooks.hpp"
#include "dictation/undo_rewrite/undo.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flags.hpp"
#include "insertion_fixture.hpp"
#include "persist/settings/user_settings.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"

namespace {

using platform::AxRange;
using platform::PasteboardItem;
using platform::SimDesktop;
using testing_support::InsertionFixture;
using undo_rewrite::Miss;

const std::string TEXT(platform::TEXT_TYPE);

// The simulated desktop with the editor in front, the user's text on the clipboard, a runtime state, settings
// and a last-paste record of its own; cues are recorded.
struct UndoDesk : InsertionFixture {
  UndoDesk() { sim.foreign_write({{TEXT, "user clipboard"}}); }

  undo_rewrite::UndoEnv env() {
    return {desktop, [this](std::string_view cue) { cues.emplace_back(cue); }, &settings, &last};
  }
  undo_rewrite::Attempt press() {
    return drive([&] { return undo_rewrite::undo_rewrite_with(env(), app.handle(), runtime); });
  }
  // The last paste: `polished` replaced `raw` and shows in the focused field with the caret at its end.
  void pasted(const std::string& raw, const std::string& polished, const std::string& field_text) {
    last.value = undo_rewrite::LastPasted{raw, polished, false};
    set_field(field_text);
  }
  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    for (const auto& e : state::get_logs(*runtime)) out.insert(out.begin(), e.message);
    return out;
  }
  size_t pastes() {
    size_t n = 0;
    for (const auto& p : sim.posted()) n += p.stroke.key_code == platform::KEY_V;
    return n;
  }
  std::vector<vq::json::Value> misses() {
    std::vector<vq::json::Value> out;
    for (const auto& e : emitter->events()) {
      if (e.name != undo_rewrite::MISSED_EVENT) continue;
      EXPECT_EQ(e.window, std::optional<std::string>("notice")) << "sent beyond the notice window";
      out.push_back(e.payload);
    }
    return out;
  }
  std::optional<std::string> clipboard() { return sim.read_text(); }

  std::shared_ptr<testing_support::RecordingEmitter> emitter =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  state::SharedRuntimeState runtime = state::make_runtime_state();
  settings::SettingsHolder settings{[](const settings::UserSettings&) { return vq::Result<void>{}; }};
  dictation_pipeline::LastPastedCell last;
  std::vector<std::string> cues;
};

struct UndoTest : ::testing::Test, UndoDesk {};

TEST_F(UndoTest, SwapsToTheRawTextAndBackWithTheUsersClipboardKept) {
  pasted("so um we meet at noon", "We meet at noon.", "Notes: We meet at noon.");
  const uint64_t generation = learning::NEWEST_PASTE.load();

  auto first = press();
  EXPECT_TRUE(first.swapped());
  EXPECT_EQ(field_value(), "Notes: so um we meet at noon");
  EXPECT_EQ(last.value->showing_raw, true);
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 1);
  EXPECT_EQ(clipboard(), "user clipboard");

  auto second = press();
  EXPECT_TRUE(second.swapped());
  EXPECT_EQ(field_value(), "Notes: We meet at noon.");
  EXPECT_EQ(last.value->showing_raw, false);
  EXPECT_EQ(learning::NEWEST_PASTE.load(), generation + 2);
  EXPECT_EQ(clipboard(), "user clipboard");

  EXPECT_EQ(cues, (std::vector<std::string>{"done", "done"}));
  EXPECT_TRUE(misses().empty());
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"Undo rewrite: swapped", "Undo rewrite: swapped"}));
}

TEST(UndoMisses, ChangeNothingAndTellTheNoticeWindowWhy) {
  struct Case {
    const char* what;
    std::optional<undo_rewrite::LastPasted> record;
    std::string field;
    std::optional<AxRange> caret;  // default: the end
    Miss want;
  };
  const std::vector<Case> cases = {
      {"nothing pasted yet", std::nullopt, "Hello", std::nullopt, Miss::Nothing},
      {"differs only by white space at the ends",
       undo_rewrite::LastPasted{"hello world", "  hello world \n", false}, "hello world", std::nullopt,
       Miss::NotRewritten},
      {"the user typed inside the sentence", undo_rewrite::LastPasted{"hi there", "Hi there.", false},
       "Hi, there.", std::nullopt, Miss::Edited},
      {"the raw text is looked for once it shows", undo_rewrite::LastPasted{"hi there", "Hi there.", true},
       "Hi there.", std::nullopt, Miss::Edited},
      {"two copies, caret equally far from both", undo_rewrite::LastPasted{"hi there", "Hi there.", false},
       "Hi there.  Hi there.", AxRange{10, 0}, Miss::Edited},
      {"two copies, caret inside a surrogate pair between them",
       undo_rewrite::LastPasted{"hi there", "Hi there.", false}, "Hi there.😀Hi there.", AxRange{10, 0},
       Miss::Edited},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UndoDesk d;
    d.last.value = c.record;
    d.set_field(c.field, c.caret);
    const auto selection_before = d.sim.node(d.field).selection;

    auto a = d.press();
    EXPECT_TRUE(a.ran);
    EXPECT_EQ(a.miss, c.want);
    EXPECT_EQ(d.field_value(), c.field);
    EXPECT_EQ(d.sim.node(d.field).selection, selection_before);
    EXPECT_EQ(d.pastes(), 0u);
    EXPECT_EQ(d.clipboard(), "user clipboard");
    EXPECT_EQ(d.last.value, c.record);
    EXPECT_EQ(d.cues, std::vector<std::string>{"failed"});
    auto sent = d.misses();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(vq::json::to_compact(sent[0]), R"({"reason":")" + std::string(undo_rewrite::miss_json(c.want)) +
                                                 R"(","keys":["Control","Shift","Command","V"]})");
    EXPECT_EQ(d.log_lines(),
              std::vector<std::string>{"Undo rewrite: not swapped (" +
                                       std::string(undo_rewrite::miss_log_name(c.want)) + ")"});
  }
}

// A swap whose stroke went out to a field that could not be read back afterwards most likely landed, as a
// dictation's paste does: it counts as made (no miss card offering the raw text again), and the next press
// takes it back.
TEST_F(UndoTest, AnUnconfirmedSwapCountsAsMadeAndTheNextPressTakesItBack) {
  pasted("raw words", "Polished words.", "Notes: Polished words.");
  // The field answers no read from just after the stroke (WRITE_SETTLE after the pasteboard write) until
  // well after the paste's verdict.
  sim.outage(field, clock.now() + app_input::WRITE_SETTLE + std::chrono::milliseconds(5),
             clock.now() + std::chrono::seconds(5), false);
  auto first = press();
  EXPECT_TRUE(first.swapped());
  EXPECT_EQ(field_value(), "Notes: raw words");
  EXPECT_EQ(last.value->showing_raw, true);
  EXPECT_EQ(cues, std::vector<std::string>{"done"});
  EXPECT_TRUE(misses().empty());

  clock.advance(std::chrono::seconds(5));
  EXPECT_TRUE(press().swapped());
  EXPECT_EQ(field_value(), "Notes: Polished words.");
  EXPECT_EQ(last.value->showing_raw, false);
}

TEST_F(UndoTest, OfTwoCopiesTheOneEndingAtTheCaretIsSwapped) {
  pasted("hi there", "Hi there.", "Hi there. Hi there.");
  EXPECT_TRUE(press().swapped());
  EXPECT_EQ(field_value(), "Hi there. hi there");

  // The caret right after the first copy picks that one.
  last.value = undo_rewrite::LastPasted{"hi there", "Hi there.", false};
  set_field("Hi there. Hi there.", AxRange{9, 0});
  EXPECT_TRUE(press().swapped());
  EXPECT_EQ(field_value(), "hi there Hi there.");
}

TEST_F(UndoTest, RangesAfterEmojiCountUtf16Units) {
  // 😀 and 🎉 take two UTF-16 units each: the selection must start at 3, not at 2 (characters) or 5 (bytes).
  pasted("party at nine", "Party at 9 🎉", "😀 Party at 9 🎉 ok");
  EXPECT_TRUE(press().swapped());
  EXPECT_EQ(field_value(), "😀 party at nine ok");
  EXPECT_TRUE(press().swapped());
  EXPECT_EQ(field_value(), "😀 Party at 9 🎉 ok");
}

TEST_F(UndoTest, DuringADictationTheKeyDoesNothingAtAll) {
  pasted("raw words", "Polished words.", "Polished words.");
  for (auto status : {state::ListeningStatus::Listening, state::ListeningStatus::Processing,
                      state::ListeningStatus::Stopping}) {
    SCOPED_TRACE(state::diagnostic_name(status));
    runtime->lock()->status = status;
    auto a = press();
    EXPECT_FALSE(a.ran);
    EXPECT_EQ(field_value(), "Polished words.");
    EXPECT_TRUE(cues.empty());
    EXPECT_TRUE(emitter->events().empty());
    EXPECT_TRUE(log_lines().empty());
  }
  // A failed dictation leaves the key free.
  runtime->lock()->status = state::ListeningStatus::Failed;
  EXPECT_TRUE(press().swapped());
}

TEST_F(UndoTest, AnApplicationSwitchDuringTheFieldWaitGivesTheSelectionBack) {
  pasted("raw words", "Polished words.", "Polished words.");
  sim.change_node(field, [](SimDesktop::Node& n) { n.selection = AxRange{3, 2}; });
  sim.focus(EDITOR, std::nullopt);  // the just-woken editor has not exposed its field yet

  undo_rewrite::Attempt a;
  std::thread presser([&] { a = undo_rewrite::undo_rewrite_with(env(), app.handle(), runtime); });
  ASSERT_TRUE(clock.wait_parked(1));  // the first 150 ms wait of the field poll
  sim.focus(EDITOR, field);
  sim.set_frontmost(OTHER);
  drive_void([&] { presser.join(); });

  EXPECT_EQ(a.miss, Miss::Unreadable);
  EXPECT_EQ(field_value(), "Polished words.");
  EXPECT_EQ(sim.node(field).selection, (AxRange{3, 2}));
  EXPECT_EQ(pastes(), 0u);
  EXPECT_EQ(cues, std::vector<std::string>{"failed"});
}

TEST(UndoUnreadable, FieldsAreLeftAsTheUserHadThem) {
  struct Case {
    const char* what;
    std::function<void(UndoDesk&)> arrange;
  };
  const std::vector<Case> cases = {
      {"no frontmost application", [](UndoDesk& d) { d.sim.set_frontmost(std::nullopt); }},
      {"no focused field within 1.5 s", [](UndoDesk& d) { d.sim.focus(d.EDITOR, std::nullopt); }},
      {"a password field",
       [](UndoDesk& d) {
         d.sim.change_node(d.field, [](SimDesktop::Node& n) { n.role = "AXSecureTextField"; });
       }},
      {"a terminal: its paste would not replace the selection",
       [](UndoDesk& d) {
         d.sim.change_node(d.field, [](SimDesktop::Node& n) { n.subrole = "AXTerminal"; });
       }},
      {"the selection cannot be set",
       [](UndoDesk& d) { d.sim.fail_attribute(d.field, "AXSelectedTextRange"); }},
      {"the selected text cannot be read back",
       [](UndoDesk& d) { d.sim.fail_attribute(d.field, "AXSelectedText"); }},
      {"the paste never arrives",
       [](UndoDesk& d) {
         d.sim.set_app(d.EDITOR, [](SimDesktop::App& app) { app.paste = SimDesktop::PasteBehaviour::Never; });
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UndoDesk d;
    d.pasted("raw words", "Polished words.", "Notes: Polished words.");
    d.sim.change_node(d.field, [](SimDesktop::Node& n) { n.selection = AxRange{0, 5}; });
    const uint64_t generation = learning::NEWEST_PASTE.load();
    c.arrange(d);

    EXPECT_EQ(d.press().miss, Miss::Unreadable);
    EXPECT_EQ(d.field_value(), "Notes: Polished words.");
    EXPECT_EQ(d.sim.node(d.field).selection, (AxRange{0, 5}));
    EXPECT_EQ(d.last.value->showing_raw, false);
    EXPECT_EQ(learning::NEWEST_PASTE.load(), generation);
    EXPECT_EQ(d.clipboard(), "user clipboard");
    EXPECT_EQ(d.cues, std::vector<std::string>{"failed"});
  }
}

TEST_F(UndoTest, AStoredShortcutIsSentAsStoredAndNoneAsNull) {
  struct Case {
    std::optional<settings::KeyList> keys;
    const char* want;
  };
  const std::vector<Case> cases = {
      {settings::KeyList{"Option", "Z"}, R"({"reason":"nothing","keys":["Option","Z"]})"},
      {std::nullopt, R"({"reason":"nothing","keys":null})"},
  };
  for (const auto& c : cases) {
    settings.change([&](settings::UserSettings& s) { s.shortcuts.undo_rewrite.keys = c.keys; });
    emitter->clear();
    EXPECT_EQ(press().miss, Miss::Nothing);
    auto sent = misses();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(vq::json::to_compact(sent[0]), c.want);
  }
}

// An emitter that only broadcasts, as the shell's is until windows are labelled.
struct BroadcastOnly final : app::EventEmitter {
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value&) override {
    names.emplace_back(event);
    return {};
  }
  std::vector<std::string> names;
};

TEST_F(UndoTest, WithoutANoticeWindowTheEventIsDroppedAndTheLogLineStays) {
  auto broadcast = std::make_shared<BroadcastOnly>();
  testing_support::ScopedAppHandle plain{broadcast};
  auto a = drive([&] { return undo_rewrite::undo_rewrite_with(env(), plain.handle(), runtime); });
  EXPECT_EQ(a.miss, Miss::Nothing);
  EXPECT_EQ(broadcast->names, std::vector<std::string>{std::string(state::LOG_EVENT)});
  EXPECT_EQ(log_lines(), std::vector<std::string>{"Undo rewrite: not swapped (Nothing)"});
}

TEST(UndoHooks, TheInstalledHookPressesOnTheProcessDesktop) {
  dictation_pipeline::FlowHooks hooks;
  undo_rewrite::fill_undo_hooks(hooks);
  ASSERT_TRUE(hooks.undo_rewrite);
  {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
  auto runtime = state::make_runtime_state();
  platform::reset_current_for_tests();
  hooks.undo_rewrite(nullptr, runtime);  // no platform yet: nothing to act on
  EXPECT_TRUE(state::get_logs(*runtime).empty());

  ASSERT_TRUE(platform::install(platform::make_sim_platform()));
  hooks.undo_rewrite(nullptr, runtime);
  auto logs = state::get_logs(*runtime);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].message, "Undo rewrite: not swapped (Nothing)");
  platform::reset_current_for_tests();
}

// ---- the notice card's copy of the raw text ------------------------------------------------------------

struct CopyRawTest : ::testing::Test {
  CopyRawTest() {
    harness.context().platform = sim.get();
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
  ~CopyRawTest() override {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
  }
  void record(const std::optional<std::string>& raw) {
    std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
    dictation_pipeline::LAST_PASTED.value.reset();
    if (raw) dictation_pipeline::LAST_PASTED.value = undo_rewrite::LastPasted{*raw, "Polished.", false};
  }

  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  testing_support::CommandHarness harness;
};

TEST_F(CopyRawTest, OnlyTheNoticeWindowCopiesTheTrimmedRawText) {
  sim->sim_desktop().foreign_write({{TEXT, "before"}});
  struct Case {
    const char* window;
    std::optional<std::string> raw;
    bool ok;
    const char* answer;
    std::string clipboard;
  };
  const std::vector<Case> cases = {
      {"main", "raw words", false, R"("Only the notice window may drive itself")", "before"},
      {"overlay", "raw words", false, R"("Only the notice window may drive itself")", "before"},
      {"notice", std::nullopt, false, R"("Nothing to copy")", "before"},
      {"notice", " \n\t ", false, R"("Nothing to copy")", "before"},
      {"notice", "  raw words\n", true, "null", "raw words"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + " " + c.raw.value_or("<none>"));
    record(c.raw);
    auto r = harness.call_from(c.window, "undo_rewrite_copy_raw");
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(vq::json::to_compact(r.value), c.answer);
    EXPECT_EQ(sim->sim_desktop().read_text(), c.clipboard);
  }
}

TEST_F(CopyRawTest, APasteboardThatRefusesTheWriteIsTheAnswer) {
  record("raw words");
  sim->sim_desktop().fail_pasteboard_writes(true);
  auto r = harness.call_from("notice", "undo_rewrite_copy_raw");
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string());
  EXPECT_NE(r.value, "Nothing to copy");
}

}  // namespace
