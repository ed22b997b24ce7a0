// Verified key sending on the simulated desktop, on the manual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "input/send_key/send_key.hpp"
#include "insertion_fixture.hpp"
#include "test_support.hpp"

namespace {

using platform::AxRange;
using platform::KEY_DELETE;
using platform::KEY_RETURN;
using platform::SimDesktop;
namespace tap_flags = platform::tap_flags;
using send_key::Verdict;
using testing_support::InsertionFixture;

constexpr std::size_t NO_CARET = std::numeric_limits<std::size_t>::max();

TEST(SendKeyJudge, Table) {
  struct Case {
    std::string before;
    std::size_t caret_before;
    std::string after;
    std::size_t caret_after;
    std::optional<std::size_t> pasted;
    Verdict want;
  };
  const std::vector<Case> cases = {
      {"hello", 5, "", 0, std::nullopt, Verdict::Sent},
      {"hello", 5, "  \n", 0, std::nullopt, Verdict::Sent},
      {"hello", 5, "hello\n", 6, std::nullopt, Verdict::Newline},
      {"he😀llo", 4, "he😀\nllo", 5, std::nullopt, Verdict::Newline},  // break after the emoji
      {"hello", 2, "he\u2028llo", 3, std::nullopt, Verdict::Newline},
      {"hello", 5, "hello", 6, std::nullopt, Verdict::Newline},  // a break the value does not show
      {"hello", 5, "hello", 5, std::nullopt, Verdict::Stop},
      {"", 0, "", 0, std::nullopt, Verdict::Stop},                          // an empty field is never sent
      {"earlier text dictated", 21, "earlier text", 12, 8, Verdict::Sent},  // shrank by the pasted length
      {"earlier text dictated", 21, "earlier text dictate", 20, 8, Verdict::Stop},
      {"hello", 5, "hellx", NO_CARET, std::nullopt, Verdict::Stop},
  };
  for (const auto& c : cases)
    EXPECT_EQ(send_key::judge(c.before, c.caret_before, c.after, c.caret_after, c.pasted), c.want)
        << c.before << " -> " << c.after;
}

TEST(SendKeyBrowsers, PrefixesOfTheEightBrowsersOnBothDesktops) {
  for (auto id : {"com.google.Chrome.beta", "org.mozilla.firefox", "firefox-esr", "org.gnome.Epiphany",
                  "brave-browser", "vivaldi-stable", "com.vivaldi.Vivaldi"})
    EXPECT_TRUE(send_key::is_browser(id)) << id;
  for (auto id : {"com.example.chat", "org.gnome.TextEditor", ""})
    EXPECT_FALSE(send_key::is_browser(id)) << id;
}

struct SendKeyTest : ::testing::Test, InsertionFixture {
  SendKeyTest() : memory(dir / "send-keys.json") {}

  void send(std::uint64_t combo = 0, bool with_field = true, std::optional<std::string> pasted = "dictated") {
    send_key::SendTarget t;
    t.pid = EDITOR;
    if (with_field) {
      t.field = element(field);
      t.confirmed_value = field_value();
      t.pasted = pasted;
    }
    drive_void([&] { send_key::send(desktop, memory, combo, t, app_input::always_guard()); });
  }
  std::vector<platform::KeyStroke> strokes() {
    std::vector<platform::KeyStroke> out;
    for (const auto& p : sim.posted()) out.push_back(p.stroke);
    return out;
  }
  void returns(SimDesktop::ReturnBehaviour b) {
    sim.set_app(EDITOR, [&](SimDesktop::App& a) { a.ret = b; });
  }

  testing_support::TempDir dir;
  send_key::Memory memory;
};

TEST_F(SendKeyTest, ChatFieldSendsWithReturnAndRemembersIt) {
  set_field("hi there dictated");
  send();
  EXPECT_EQ(field_value(), "");
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{{KEY_RETURN, 0}}));
  EXPECT_EQ(memory.cached("com.example.editor"), 0u);
  // Persisted: a fresh memory on the same file knows it.
  send_key::Memory again(dir / "send-keys.json");
  EXPECT_EQ(again.cached("com.example.editor"), 0u);
}

TEST_F(SendKeyTest, LineBreakIsTakenBackThenCommandThenControlTried) {
  returns(SimDesktop::ReturnBehaviour::ControlSends);
  set_field("message");
  send();
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{{KEY_RETURN, 0},
                                                         {KEY_DELETE, 0},
                                                         {KEY_RETURN, tap_flags::COMMAND},
                                                         {KEY_DELETE, 0},
                                                         {KEY_RETURN, tap_flags::CONTROL}}));
  EXPECT_EQ(field_value(), "");
  EXPECT_EQ(memory.cached("com.example.editor"), tap_flags::CONTROL);
}

TEST_F(SendKeyTest, RememberedCombinationGoesFirst) {
  memory.remember("com.example.editor", tap_flags::COMMAND);
  returns(SimDesktop::ReturnBehaviour::CommandSends);
  set_field("message");
  send();
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{{KEY_RETURN, tap_flags::COMMAND}}));
}

TEST_F(SendKeyTest, RememberedCombinationThatBreaksTheLineIsForgotten) {
  memory.remember("com.example.editor", 0);
  returns(SimDesktop::ReturnBehaviour::CommandSends);
  set_field("message");
  send();
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{
                           {KEY_RETURN, 0}, {KEY_DELETE, 0}, {KEY_RETURN, tap_flags::COMMAND}}));
  EXPECT_EQ(memory.cached("com.example.editor"), tap_flags::COMMAND);
}

TEST_F(SendKeyTest, RememberedCombinationThatDoesNothingIsReplacedByTheOneThatSends) {
  memory.remember("com.example.editor", tap_flags::CONTROL);
  returns(SimDesktop::ReturnBehaviour::CommandSends);
  set_field("message");
  send();
  // The stale Control-Return does not end the send: the rest of the list is tried.
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{{KEY_RETURN, tap_flags::CONTROL},
                                                         {KEY_RETURN, 0},
                                                         {KEY_DELETE, 0},
                                                         {KEY_RETURN, tap_flags::COMMAND}}));
  EXPECT_EQ(field_value(), "");
  EXPECT_EQ(memory.cached("com.example.editor"), tap_flags::COMMAND);
}

TEST_F(SendKeyTest, RequestedShiftReturnIsNeitherTakenBackNorRemembered) {
  returns(SimDesktop::ReturnBehaviour::Sends);
  set_field("message");
  send(tap_flags::SHIFT | 0x800000);
  EXPECT_EQ(strokes(), (std::vector<platform::KeyStroke>{{KEY_RETURN, tap_flags::SHIFT}}));
  EXPECT_EQ(field_value(), "message\n");
  EXPECT_EQ(memory.cached("com.example.editor"), std::nullopt);
}

TEST_F(SendKeyTest, BrowserMemoryIsPerPageHost) {
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.bundle_id = "org.mozilla.firefox"; });
  sim.change_node(window, [](SimDesktop::Node& n) {
    n.role = "AXWebArea";
    n.url = "https://user@Chat.Example.org:8443/room?x#y";
  });
  set_field("message");
  send();
  EXPECT_EQ(memory.cached("org.mozilla.firefox|chat.example.org"), 0u);
  // A page without a host is not remembered.
  sim.change_node(window, [](SimDesktop::Node& n) { n.url = "about:blank"; });
  set_field("again");
  send();
  EXPECT_EQ(field_value(), "");
  EXPECT_EQ(memory.cached("org.mozilla.firefox"), std::nullopt);
}

TEST_F(SendKeyTest, NoReadableFieldAtTheHotKeyPostsOneSessionReturn) {
  sim.change_node(field, [](SimDesktop::Node& n) { n.role = "AXSecureTextField"; });
  send(0, false);
  auto posted = sim.posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].pid, std::nullopt);
  EXPECT_EQ(posted[0].stroke, (platform::KeyStroke{KEY_RETURN, 0}));
}

TEST_F(SendKeyTest, ChangedFieldSendsNothing) {
  set_field("message");
  send_key::SendTarget t;
  t.pid = EDITOR;
  t.field = element(field);
  t.confirmed_value = "something else";
  drive_void([&] { send_key::send(desktop, memory, 0, t, app_input::always_guard()); });
  EXPECT_TRUE(sim.posted().empty());
}

TEST(SendKeyMemory, OnlyTheThreeCombinationsAreStored) {
  testing_support::TempDir dir;
  send_key::Memory m(dir / "send-keys.json");
  m.remember("a", tap_flags::SHIFT);
  EXPECT_EQ(m.cached("a"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "send-keys.json"));
  m.remember("a", tap_flags::CONTROL);
  m.remember("b", tap_flags::COMMAND);
  m.remember("b", std::nullopt);
  EXPECT_EQ(m.cached(std::nullopt), std::nullopt);
  send_key::Memory fresh(dir / "send-keys.json");
  EXPECT_EQ(fresh.cached("a"), tap_flags::CONTROL);
  EXPECT_EQ(fresh.cached("b"), std::nullopt);
}

// Application ids come from window classes and may hold malformed UTF-8: two that differ only there share
// one entry, and the file stays readable, so nothing else remembered is lost on the next start.
TEST(SendKeyMemory, IdsWithMalformedUtf8ShareOneEntryAndTheFileStaysReadable) {
  testing_support::TempDir dir;
  {
    send_key::Memory m(dir / "send-keys.json");
    m.remember("chat", 0);
    m.remember("notes\xff", tap_flags::CONTROL);
    m.remember("notes\xfe", tap_flags::COMMAND);
  }
  send_key::Memory fresh(dir / "send-keys.json");
  EXPECT_EQ(fresh.cached("chat"), 0u);
  EXPECT_EQ(fresh.cached("notes\xff"), tap_flags::COMMAND);
  EXPECT_EQ(fresh.cached("notes\xfe"), tap_flags::COMMAND);
}

TEST(SendKeyMemory, ValuesReadFromTheFileAreCheckedBeforeUse) {
  testing_support::TempDir dir;
  std::ofstream(dir / "send-keys.json") << R"({"chat": 0, "mail": 1179648, "notes": 1048576})";
  send_key::Memory m(dir / "send-keys.json");
  EXPECT_EQ(m.cached("chat"), 0u);
  EXPECT_EQ(m.cached("mail"), std::nullopt);  // Shift+Command: never written by us
  EXPECT_EQ(m.cached("notes"), tap_flags::COMMAND);
}

}  // namespace
