// Paste insertion with confirmation on the simulated desktop, on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "input/app_input/native.hpp"
#include "input/app_input/paste.hpp"
#include "insertion_fixture.hpp"
#include "test_support.hpp"

namespace {

using app_input::ClipboardPolicy;
using app_input::PasteOutcome;
using platform::AxRange;
using platform::PasteboardItem;
using platform::SimDesktop;
using testing_support::InsertionFixture;

struct PasteTest : ::testing::Test, InsertionFixture {
  app_input::PasteResult paste(const std::string& text,
                               ClipboardPolicy policy = ClipboardPolicy::KeepUnlessPasted,
                               app_input::PasteTarget target = app_input::FrontmostTarget{},
                               app_input::Guard guard = app_input::always_guard()) {
    return drive([&] {
      return app_input::paste_text(
          desktop, text, policy, target, guard,
          [&](const ax_text::Element&, const std::string& v) { confirmed.push_back(v); });
    });
  }
  std::vector<SimDesktop::Posted> pastes() {
    std::vector<SimDesktop::Posted> out;
    for (const auto& p : sim.posted())
      if (p.stroke.key_code == platform::KEY_V || p.stroke == platform::PRIMARY_PASTE_STROKE)
        out.push_back(p);
    return out;
  }
  std::vector<std::string> confirmed;
};

// ---- the expected value --------------------------------------------------------------------------------

TEST(PasteExpected, SplicesAtUtf16OffsetsAndRefusesHalfPairs) {
  struct Case {
    std::string value;
    AxRange sel;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"hello", {5, 0}, "hello!"},
      {"ab😀cd", {4, 0}, "ab😀!cd"},      // the caret after an emoji counts its two UTF-16 units
      {"ab😀cd", {3, 0}, std::nullopt},  // inside the surrogate pair
      {"one two three", {4, 3}, "one ! three"},
      {"x", {0, 5}, std::nullopt},
      {"x", {-1, 0}, std::nullopt},
      {"x", {1, INT64_MAX}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(app_input::splice(c.value, c.sel, "!"), c.want) << c.value;
}

// A terminal's value is its screen: a line that wraps at the right margin loses the break between its rows.
TEST(PasteExpected, ATerminalReadsAsTheTextWithoutTheBreaksOfItsRows) {
  struct Case {
    const char* field;
    const char* text;
    bool terminal;
    bool want;
  };
  const std::vector<Case> cases = {
      {"$ hello\n\n", "$ hello\n\n", false, true},
      {"$ hello\n", "$ hello\n\n", false, false},  // other fields: byte for byte
      {"$ hello\n", "$ hello\n\n", true, true},    // the pasted line wrapped onto the next row
      {"$ hel\nlo", "$ hello", true, true},
      {"$ hello\r\n", "$ hello", true, true},
      {"\n\n", "", true, true},
      {"$ hellp", "$ hello", true, false},
      {"$ hello ", "$ hello", true, false},  // spaces are text
      {"$ hell", "$ hello", true, false},
      {"$ hello", "$ hell", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " / " + c.text + (c.terminal ? " terminal" : ""));
    EXPECT_EQ(app_input::reads_as(c.field, c.text, c.terminal), c.want);
  }
}

// Where the caret is not known, a field is read as taking the paste when the text stands in its old value at
// one place: at a caret, or over a selected range.
TEST(PasteExpected, TheTextInsertedOnceAtACaretOrOverARange) {
  struct Case {
    const char* before;
    const char* after;
    const char* text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"", "XY", "XY", true},
      {"abcd", "abXYcd", "XY", true},
      {"abcd", "XYabcd", "XY", true},
      {"abcd", "abcdXY", "XY", true},
      {"ab😀cd", "ab😀XYcd", "XY", true},
      {"one two three", "one XY three", "XY", true},  // over a selected word
      {"abcd", "XY", "XY", true},                     // over everything
      {"aaaa", "aaXaa", "X", true},
      {"abcd", "abcd", "XY", false},      // nothing happened
      {"abcd", "abXYXYcd", "XY", false},  // twice
      {"abcd", "aXbYcd", "XY", false},    // not in one piece
      {"abcd", "abXcd", "XY", false},
      {"abcd", "abXYce", "XY", false},  // and something else changed
      {"ab", "abc", "", false},         // an empty text shows nowhere
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " -> " + c.after + " (" + c.text + ")");
    EXPECT_EQ(app_input::inserted_once(c.before, c.after, c.text), c.want);
  }
}

TEST_F(PasteTest, PlaceholderFieldExpectsTheTextAlone) {
  sim.change_node(field, [](SimDesktop::Node& n) {
    n.value = "Type a message";
    n.placeholder = "Type a message";
    n.selection = AxRange{0, 0};
  });
  auto snap = drive([&] { return app_input::FieldSnapshot::capture(desktop, EDITOR); });
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->expected("hi"), "hi");
  sim.change_node(field, [](SimDesktop::Node& n) { n.placeholder = "   "; });
  EXPECT_EQ(snap->expected("hi"), "hiType a message");
}

// ---- outcomes --------------------------------------------------------------------------------------------

TEST_F(PasteTest, ConfirmedPasteRestoresTheUserText) {
  set_field("ab😀cd", AxRange{4, 0});
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
  const auto start = clock.now();
  auto r = paste("XY");
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_FALSE(r.left_on_pasteboard);
  EXPECT_EQ(field_value(), "ab😀XYcd");
  EXPECT_EQ(confirmed, std::vector<std::string>{"ab😀XYcd"});
  EXPECT_EQ(sim.read_text(), "user text");
  // The fixed waits: 20 ms before the stroke and 300 ms after it before the restore.
  EXPECT_GE(clock.now() - start, std::chrono::milliseconds(320));
  auto p = pastes();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].pid, EDITOR);
  EXPECT_EQ(p[0].stroke, (platform::KeyStroke{platform::KEY_V, platform::tap_flags::COMMAND}));
}

// A field that still shows its old value at 300 ms is watched on until 2 s after the stroke: a late paste
// is confirmed there and the user's text comes back; one that never (or too late) shows the text fails at
// 2 s with the text left on the pasteboard. The late paste reads the pasteboard when it is handled, so our
// text is still there until the verdict. A read that fails or times out (the busy target the watch is for)
// keeps the watch going; each read is cut to the time left (at least LATE_READ_MIN), so a field that stays
// unreadable is answered Unconfirmed by 2 s plus one short read.
TEST_F(PasteTest, FieldBehavioursGiveTheirOutcomesAndTheirTimes) {
  using std::chrono::milliseconds;
  struct Outage {
    milliseconds from, until;  // from the call
    bool hangs = true;         // each call waits out its time-out; false: it fails at once
  };
  struct Case {
    SimDesktop::PasteBehaviour behaviour;
    milliseconds delay;
    PasteOutcome want;
    milliseconds answered_from, answered_by;  // from the call; the stroke goes out 20 ms in
    std::optional<std::string> pasteboard_after;
    std::optional<Outage> outage{};
  };
  const milliseconds short_read = app_input::LATE_READ_MIN;
  const std::vector<Case> cases = {
      {SimDesktop::PasteBehaviour::Late, milliseconds(120), PasteOutcome::Pasted, milliseconds(320),
       milliseconds(320), "user text"},
      {SimDesktop::PasteBehaviour::Late, milliseconds(600), PasteOutcome::Pasted, milliseconds(620),
       milliseconds(620) + app_input::LATE_PASTE_POLL, "user text"},
      {SimDesktop::PasteBehaviour::Late, milliseconds(1990), PasteOutcome::Pasted, milliseconds(2010),
       milliseconds(2020), "user text"},
      {SimDesktop::PasteBehaviour::Late, milliseconds(2100), PasteOutcome::Failed, milliseconds(2020),
       milliseconds(2020), "new"},
      {SimDesktop::PasteBehaviour::Never,
       {},
       PasteOutcome::Failed,
       milliseconds(2020),
       milliseconds(2020),
       "new"},
      {SimDesktop::PasteBehaviour::ThirdValue,
       {},
       PasteOutcome::Unconfirmed,
       milliseconds(320),
       milliseconds(320),
       "new"},
      // The first read times out (1 s); the text has shown meanwhile and the next read finds it.
      {SimDesktop::PasteBehaviour::Late, milliseconds(600), PasteOutcome::Pasted, milliseconds(1100),
       milliseconds(1100), "user text", Outage{milliseconds(40), milliseconds(60)}},
      // Reads fail for 0.7 s, then the text shows.
      {SimDesktop::PasteBehaviour::Late, milliseconds(1200), PasteOutcome::Pasted, milliseconds(1220),
       milliseconds(1270), "user text", Outage{milliseconds(300), milliseconds(1000), false}},
      // Two reads time out in a row, the second cut to the time left; the read at 2 s finds the text.
      {SimDesktop::PasteBehaviour::Late, milliseconds(1300), PasteOutcome::Pasted, milliseconds(2020),
       milliseconds(2020), "user text", Outage{milliseconds(300), milliseconds(1500)}},
      // Unreadable to the end: every read times out, the last one a short one at 2 s.
      {SimDesktop::PasteBehaviour::Never,
       {},
       PasteOutcome::Unconfirmed,
       milliseconds(2020) + short_read,
       milliseconds(2020) + short_read,
       "new",
       Outage{milliseconds(300), milliseconds(2500)}},
      {SimDesktop::PasteBehaviour::Never,
       {},
       PasteOutcome::Unconfirmed,
       milliseconds(2020),
       milliseconds(2020),
       "new",
       Outage{milliseconds(300), milliseconds(2500), false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.behaviour)) + " " + std::to_string(c.delay.count()) +
                 (c.outage
                      ? " outage " + std::to_string(c.outage->from.count()) + "-" +
                            std::to_string(c.outage->until.count()) + (c.outage->hangs ? " hangs" : " fails")
                      : ""));
    sim.set_app(EDITOR, [&](SimDesktop::App& a) {
      a.paste = c.behaviour;
      a.paste_delay = c.delay;
      a.third_value = "something else";
    });
    set_field("old");
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    const auto start = clock.now();
    if (c.outage) sim.outage(field, start + c.outage->from, start + c.outage->until, c.outage->hangs);
    EXPECT_EQ(paste("new").outcome, c.want);
    EXPECT_GE(clock.now() - start, c.answered_from);
    EXPECT_LE(clock.now() - start, c.answered_by);
    EXPECT_EQ(sim.read_text(), c.pasteboard_after);
    clock.advance(std::chrono::seconds(3));
    if (c.want == PasteOutcome::Pasted) {
      EXPECT_EQ(field_value(), "oldnew");
    }
  }
}

// A paste into a terminal that wraps the line at its right margin: the screen then reads with one row break
// fewer than the text spliced in at the caret. It is confirmed; the same value in a text area is not.
TEST_F(PasteTest, AWrappedTerminalLineIsConfirmed) {
  struct Case {
    const char* subrole;
    PasteOutcome want;
  };
  const std::vector<Case> cases = {{"AXTerminal", PasteOutcome::Pasted}, {"", PasteOutcome::Unconfirmed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subrole);
    sim.change_node(field, [&](SimDesktop::Node& n) {
      n.role = "AXTextArea";
      n.subrole = c.subrole;
    });
    sim.set_app(EDITOR, [](SimDesktop::App& a) {
      a.paste = SimDesktop::PasteBehaviour::ThirdValue;
      a.third_value = "$ echo a long line\n";  // eight columns: "$ echo a" and " long line" on two rows
    });
    set_field("$ \n\n", AxRange{2, 0});
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    auto r = paste("echo a long line");
    EXPECT_EQ(r.outcome, c.want);
    EXPECT_EQ(sim.read_text(), c.want == PasteOutcome::Pasted ? "user text" : "echo a long line");
  }
}

// A web page whose field took the focus before the page's accessibility came on names its document focused,
// with no caret (Firefox, until the focus moves): the paste is looked for in the page's fields. It is
// confirmed in the one field it landed in, the callback gets that field and its value, and the user's text
// comes back. Fields that all keep their values are no failure: the paste may have gone where no listed
// field is, so it is Unconfirmed once the late watch is over, with the text left on the pasteboard.
struct PastePage : PasteTest {
  PastePage() {
    page = sim.add_node({.pid = EDITOR,
                         .role = "AXWebArea",
                         .value = "\xEF\xBF\xBC\xEF\xBF\xBC",
                         .selection = std::nullopt,
                         .parent = window});
    search = sim.add_node({.pid = EDITOR, .value = "cats", .selection = std::nullopt, .parent = page});
    comment = sim.add_node({.pid = EDITOR, .value = "Dear all,", .selection = std::nullopt, .parent = page});
    sim.focus(EDITOR, page);
  }
  app_input::PasteResult paste_into_page(const std::string& text) {
    return drive([&] {
      return app_input::paste_text(desktop, text, ClipboardPolicy::KeepUnlessPasted,
                                   app_input::FrontmostTarget{}, app_input::always_guard(),
                                   [&](const ax_text::Element& f, const std::string& v) {
                                     confirmed_in.push_back(sim.id_of(f.ref()));
                                     confirmed.push_back(v);
                                   });
    });
  }
  int page = -1, search = -1, comment = -1;
  std::vector<int> confirmed_in;
};

TEST_F(PastePage, APasteIsLookedForInThePagesFields) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    SimDesktop::PasteBehaviour behaviour;
    bool into_comment;  // else the search field
    PasteOutcome want;
    milliseconds answered_by;  // from the call
  };
  const std::vector<Case> cases = {
      {"the comment takes it", SimDesktop::PasteBehaviour::Applied, true, PasteOutcome::Pasted,
       milliseconds(320)},
      {"the search field takes it late", SimDesktop::PasteBehaviour::Late, false, PasteOutcome::Pasted,
       milliseconds(620) + app_input::LATE_PASTE_POLL},
      {"nothing takes it", SimDesktop::PasteBehaviour::Never, true, PasteOutcome::Unconfirmed,
       milliseconds(2020)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax_text::forget_woken_for_tests();
    sim.change_node(search, [](SimDesktop::Node& n) { n.value = "cats"; });
    sim.change_node(comment, [](SimDesktop::Node& n) { n.value = "Dear all,"; });
    sim.set_app(EDITOR, [&](SimDesktop::App& a) {
      a.paste = c.behaviour;
      a.paste_delay = milliseconds(600);
    });
    const int into = c.into_comment ? comment : search;
    sim.keys_to(EDITOR, into);
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    confirmed.clear();
    confirmed_in.clear();
    const auto start = clock.now();
    auto r = paste_into_page(" see you");
    EXPECT_EQ(r.outcome, c.want);
    EXPECT_LE(clock.now() - start, c.answered_by);
    const bool pasted = c.want == PasteOutcome::Pasted;
    const std::string landed = c.into_comment ? "Dear all, see you" : "cats see you";
    EXPECT_EQ(confirmed, pasted ? std::vector<std::string>{landed} : std::vector<std::string>{});
    EXPECT_EQ(confirmed_in, pasted ? std::vector<int>{into} : std::vector<int>{});
    EXPECT_EQ(sim.read_text(), pasted ? "user text" : " see you");
    EXPECT_EQ(r.left_on_pasteboard, !pasted);
    clock.advance(std::chrono::seconds(3));
  }
}

// A page whose every field's read hangs (each one waits out its time-out): the watch over its fields keeps
// one deadline, shared by all of them, so the verdict comes by LATE_PASTE_LIMIT plus one short read after the
// stroke whatever the number of fields, Unconfirmed, with the text left on the pasteboard.
TEST_F(PasteTest, APagesWatchEndsInItsBoundWhateverTheNumberOfFields) {
  using std::chrono::milliseconds;
  const auto stroke_at = app_input::WRITE_SETTLE;
  for (size_t count : {size_t{1}, size_t{8}, app_input::PAGE_FIELDS_MAX}) {
    SCOPED_TRACE(std::to_string(count) + " fields");
    ax_text::forget_woken_for_tests();
    const int page = sim.add_node({.pid = EDITOR,
                                   .role = "AXWebArea",
                                   .value = "\xEF\xBF\xBC",
                                   .selection = std::nullopt,
                                   .parent = window});
    std::vector<int> fields;
    for (size_t i = 0; i < count; ++i)
      fields.push_back(sim.add_node(
          {.pid = EDITOR, .value = "field " + std::to_string(i), .selection = std::nullopt, .parent = page}));
    sim.focus(EDITOR, page);
    sim.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Never; });
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    const auto start = clock.now();
    // From after the look before the stroke, every read of every field hangs.
    for (int f : fields) sim.outage(f, start + milliseconds(1), start + std::chrono::seconds(30), true);
    const auto r = paste(" dictated");
    EXPECT_EQ(r.outcome, PasteOutcome::Unconfirmed);
    EXPECT_GE(clock.now() - start, stroke_at + app_input::LATE_PASTE_LIMIT);
    EXPECT_LE(clock.now() - start, stroke_at + app_input::LATE_PASTE_LIMIT + app_input::LATE_READ_MIN);
    EXPECT_TRUE(r.left_on_pasteboard);
    EXPECT_EQ(sim.read_text(), " dictated");
    clock.advance(std::chrono::seconds(31));
  }
}

// Right after a wake that switched its tree on, an application's tree comes up over a while: a page that
// names its document but lists no field yet is looked at again every WAKE_RETRY, up to WAKE_SETTLE after the
// wake. A field that shows by the last look takes the paste's watch; a later one is not waited for.
TEST_F(PasteTest, AfterAWakeAPageIsLookedAtAgainUntilItListsItsFields) {
  using std::chrono::milliseconds;
  struct Case {
    milliseconds shown_after;
    PasteOutcome want;
  };
  const auto last_look = app_input::WAKE_RETRY * (app_input::WAKE_SETTLE / app_input::WAKE_RETRY);
  const std::vector<Case> cases = {
      {milliseconds(0), PasteOutcome::Pasted},
      {milliseconds(400), PasteOutcome::Pasted},
      {last_look, PasteOutcome::Pasted},
      {last_look + milliseconds(1), PasteOutcome::Unconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown_after.count());
    ax_text::forget_woken_for_tests();
    const int page = sim.add_node({.pid = EDITOR,
                                   .role = "AXWebArea",
                                   .value = "\xEF\xBF\xBC",
                                   .selection = std::nullopt,
                                   .parent = window});
    const int input = sim.add_node({.pid = EDITOR,
                                    .value = "",
                                    .selection = std::nullopt,
                                    .parent = page,
                                    .shown_after_wake = c.shown_after});
    sim.focus(EDITOR, page);
    sim.keys_to(EDITOR, input);
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    const auto start = clock.now();
    EXPECT_EQ(paste("dictated").outcome, c.want);
    EXPECT_EQ(sim.node(input).value, "dictated");  // once
    // The looks, the 20 ms before the stroke and the 300 ms after it.
    EXPECT_LE(clock.now() - start, last_look + milliseconds(320));
    EXPECT_EQ(sim.read_text(), c.want == PasteOutcome::Pasted ? "user text" : "dictated");
    clock.advance(std::chrono::seconds(3));
  }
}

// Chromium names a container of the field focused while its tree fills in after the wake, and the field
// once it is there: the focus moving on between the look and the stroke would stop the paste, so a focus
// without a caret is looked at again until WAKE_SETTLE after the wake. A field that shows later still stops
// it (the focus moved); a caretless focus that stays takes the stroke, unconfirmed.
TEST_F(PasteTest, AfterAWakeAFocusWithoutACaretIsLookedAtAgainUntilTheFieldShows) {
  using std::chrono::milliseconds;
  struct Case {
    std::optional<milliseconds> shown_after;  // none: the container keeps the focus
    PasteOutcome want;
  };
  const auto last_look = app_input::WAKE_RETRY * (app_input::WAKE_SETTLE / app_input::WAKE_RETRY);
  const std::vector<Case> cases = {
      {milliseconds(0), PasteOutcome::Pasted},
      {milliseconds(10), PasteOutcome::Pasted},  // between the first look and the check before the stroke
      {milliseconds(300), PasteOutcome::Pasted},
      {last_look, PasteOutcome::Pasted},
      {last_look + milliseconds(1), PasteOutcome::Failed},
      {std::nullopt, PasteOutcome::Unconfirmed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown_after ? std::to_string(c.shown_after->count()) : "never");
    ax_text::forget_woken_for_tests();
    const int group =
        sim.add_node({.pid = EDITOR, .role = "AXGroup", .selection = std::nullopt, .parent = window});
    const int input = sim.add_node({.pid = EDITOR,
                                    .value = "",
                                    .selection = AxRange{0, 0},
                                    .parent = group,
                                    .shown_after_wake = c.shown_after.value_or(std::chrono::hours(1))});
    sim.focus(EDITOR, c.shown_after ? input : group);
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    const size_t strokes = pastes().size();
    const auto start = clock.now();
    EXPECT_EQ(paste("dictated").outcome, c.want);
    EXPECT_EQ(sim.node(input).value, c.want == PasteOutcome::Pasted ? "dictated" : "");
    EXPECT_EQ(pastes().size() - strokes, c.want == PasteOutcome::Failed ? 0U : 1U);
    EXPECT_LE(clock.now() - start, last_look + milliseconds(320));
    clock.advance(std::chrono::seconds(3));
  }
}

// An application whose tree is not up yet names no focus. Right after a wake that switched the desktop's
// accessibility on, an application on the bus (it joined with the switch, or joins by the second look) is
// looked for until WAKE_SETTLE: its tree is coming. One that is not on the bus by then (xterm; a Chromium or
// a Qt program started while accessibility was off, which never join) is looked for once more only, as is
// any application with the desktop's accessibility on before: the first paste into a target without a tree
// does not wait for one.
TEST_F(PasteTest, AfterTheWakeThatSwitchedAccessibilityOnAnApplicationIsLookedForUntilItJoins) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    bool accessibility_was_on;
    std::optional<milliseconds> on_bus_after;  // none: on the bus all along
    milliseconds tree_after;                   // its window and field show this long after the wake
    PasteOutcome want;
    milliseconds answered_by;  // the looks, the 20 ms before the stroke and the 300 ms after it
  };
  const auto last_look = app_input::WAKE_RETRY * (app_input::WAKE_SETTLE / app_input::WAKE_RETRY);
  const auto one_more_look = app_input::WAKE_RETRY + milliseconds(320);
  const auto never = std::chrono::duration_cast<milliseconds>(std::chrono::hours(1));
  const std::vector<Case> cases = {
      {"switched on, its tree after 400 ms", false, std::nullopt, milliseconds(400), PasteOutcome::Pasted,
       milliseconds(770)},
      {"switched on, joins the bus after 100 ms, its tree after 400 ms", false, milliseconds(100),
       milliseconds(400), PasteOutcome::Pasted, milliseconds(770)},
      {"switched on, on the bus, no tree ever", false, std::nullopt, never, PasteOutcome::Unconfirmed,
       last_look + milliseconds(320)},
      {"switched on, never on the bus (xterm)", false, never, never, PasteOutcome::Unconfirmed,
       one_more_look},
      {"switched on, joins the bus after the second look", false, milliseconds(200), milliseconds(400),
       PasteOutcome::Unconfirmed, one_more_look},
      {"on before, its tree after 400 ms", true, std::nullopt, milliseconds(400), PasteOutcome::Unconfirmed,
       one_more_look},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ax_text::forget_woken_for_tests();
    sim.set_desktop_accessibility(c.accessibility_was_on);
    sim.set_app(EDITOR, [&](SimDesktop::App& a) { a.on_bus_after_wake = c.on_bus_after; });
    const int joined = sim.add_node(
        {.pid = EDITOR, .role = "AXWindow", .value = std::nullopt, .shown_after_wake = c.tree_after});
    const int input = sim.add_node({.pid = EDITOR,
                                    .value = "",
                                    .selection = AxRange{0, 0},
                                    .parent = joined,
                                    .shown_after_wake = c.tree_after});
    sim.focus(EDITOR, input);
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    const auto start = clock.now();
    EXPECT_EQ(paste("dictated").outcome, c.want);
    EXPECT_EQ(sim.node(input).value, "dictated");  // the stroke goes out either way, once
    EXPECT_LE(clock.now() - start, c.answered_by);
    clock.advance(std::chrono::seconds(3));
  }
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.on_bus_after_wake.reset(); });
  sim.set_desktop_accessibility(true);
}

TEST_F(PasteTest, AlreadyExpectedValueNeverConfirms) {
  set_field("abc", AxRange{0, 3});
  EXPECT_EQ(paste("abc").outcome, PasteOutcome::Unconfirmed);
}

TEST_F(PasteTest, AppQuittingDuringConfirmationFails) {
  set_field("old");
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.paste = SimDesktop::PasteBehaviour::Never; });
  std::thread quitter;
  auto r = drive([&] {
    // The paste runs on this worker; the quit comes from another thread once the stroke is out.
    quitter = std::thread([&] {
      while (pastes().empty()) std::this_thread::yield();
      sim.quit(EDITOR);
    });
    return app_input::paste_text(desktop, "x", ClipboardPolicy::Restore, app_input::FrontmostTarget{},
                                 app_input::always_guard(), nullptr);
  });
  quitter.join();
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
}

TEST_F(PasteTest, RelaunchedTargetFailsWithoutStrokeAndKeepsTheText) {
  app_input::ProcessTarget captured{*sim.launch_time(EDITOR), EDITOR};
  sim.relaunch(EDITOR);
  sim.focus(EDITOR, field);
  auto r = paste("text", ClipboardPolicy::KeepUnlessPasted, app_input::ProcessPasteTarget{captured});
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_TRUE(r.left_on_pasteboard);
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(sim.read_text(), "text");
}

TEST_F(PasteTest, NoFrontmostAppWritesThePasteboardOnly) {
  sim.set_frontmost(std::nullopt);
  auto r = paste("text", ClipboardPolicy::Keep);
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_TRUE(r.left_on_pasteboard);
  EXPECT_TRUE(pastes().empty());
}

TEST_F(PasteTest, InactiveTargetIsActivatedThroughTheMainQueue) {
  sim.set_frontmost(OTHER);
  set_field("a");
  auto r = paste("b", ClipboardPolicy::Keep,
                 app_input::ProcessPasteTarget{app_input::ProcessTarget{*sim.launch_time(EDITOR), EDITOR}});
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_EQ(sim.activations(), std::vector<std::int32_t>{EDITOR});
}

TEST_F(PasteTest, StalledMainQueueFailsActivationAfterItsWait) {
  stall_main = true;
  const auto start = clock.now();
  EXPECT_FALSE(drive([&] { return app_input::activate_pid(desktop, OTHER); }));
  EXPECT_EQ(clock.now() - start, app_input::ACTIVATE_WAIT);
  // The late job still runs when the queue moves again, and its answer is dropped.
  main.run_due();
  EXPECT_EQ(sim.activations(), std::vector<std::int32_t>{OTHER});
}

TEST_F(PasteTest, CancelledBeforeTheWriteLeavesThePasteboardUntouched) {
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "mine"}});
  const auto before = sim.change_count();
  auto r = paste("x", ClipboardPolicy::Keep, app_input::FrontmostTarget{},
                 [](const std::function<bool()>&) { return false; });
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_EQ(sim.change_count(), before);
  EXPECT_EQ(sim.read_text(), "mine");
}

TEST_F(PasteTest, CancelledAfterTheWriteRestoresWhateverThePolicy) {
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "mine"}});
  int calls = 0;
  auto r = paste("x", ClipboardPolicy::Keep, app_input::FrontmostTarget{},
                 [&](const std::function<bool()>& action) { return ++calls == 1 && action(); });
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_FALSE(r.left_on_pasteboard);
  EXPECT_EQ(sim.read_text(), "mine");
  EXPECT_TRUE(pastes().empty());
}

TEST_F(PasteTest, ForeignWriteInTheWindowStopsAndIsNeverOverwritten) {
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "mine"}});
  sim.foreign_write_after_next_write({{"image/png", "PNG-B"}});
  auto r = paste("x", ClipboardPolicy::Restore);
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_TRUE(pastes().empty());
  EXPECT_EQ(sim.items(), (std::vector<PasteboardItem>{{"image/png", "PNG-B"}}));
}

TEST_F(PasteTest, KeepAnswersTrueWhileTheTextIsStillThere) {
  set_field("");
  auto r = paste("hello", ClipboardPolicy::Keep);
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  EXPECT_TRUE(r.left_on_pasteboard);
  EXPECT_EQ(sim.read_text(), "hello");
}

TEST_F(PasteTest, FieldTargetMustStillBeTheSameField) {
  set_field("abc", AxRange{3, 0});
  auto el = element(field);
  app_input::FieldTarget t{EDITOR, el, "abc", AxRange{3, 0}};
  set_field("abcd");
  auto r = paste("x", ClipboardPolicy::Restore, t);
  EXPECT_EQ(r.outcome, PasteOutcome::Failed);
  EXPECT_TRUE(sim.items().empty());  // nothing was written
  t.value = "abcd";
  t.selection = AxRange{4, 0};
  EXPECT_EQ(paste("x", ClipboardPolicy::Restore, t).outcome, PasteOutcome::Pasted);
}

// The check before the stroke reads the field again, within the application the snapshot found it in: a
// focus, caret or value that moved after the snapshot stops the paste with no stroke (the text is left on the
// pasteboard); the next paste looks the focus up anew and goes to the field that has it now.
TEST_F(PasteTest, AFieldThatMovedAfterTheSnapshotStopsThePasteAndTheNextOneFindsTheFocus) {
  struct Case {
    std::string name;
    bool focus_moves;  // else the field is set to `value` and `caret`
    std::string value;
    AxRange caret;
    PasteOutcome want;
  };
  const std::vector<Case> cases = {
      {"nothing moves", false, "old", AxRange{3, 0}, PasteOutcome::Pasted},
      {"the focus goes to another field", true, "old", AxRange{3, 0}, PasteOutcome::Failed},
      {"the caret moves", false, "old", AxRange{1, 0}, PasteOutcome::Failed},
      {"the caret becomes a selection", false, "old", AxRange{1, 2}, PasteOutcome::Failed},
      {"the value changes", false, "olde", AxRange{3, 0}, PasteOutcome::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = pastes().size();
    const int second =
        sim.add_node({.pid = EDITOR, .value = "two", .selection = AxRange{3, 0}, .parent = window});
    sim.focus(EDITOR, field);
    set_field("old", AxRange{3, 0});
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "user text"}});
    bool moved = false;
    const app_input::Guard moving = [&](const std::function<bool()>& action) {
      // The first question comes after the snapshot, before the write.
      if (!moved && c.focus_moves) sim.focus(EDITOR, second);
      if (!moved && !c.focus_moves) set_field(c.value, c.caret);
      moved = true;
      return action();
    };
    const auto r = paste("new", ClipboardPolicy::KeepUnlessPasted, app_input::FrontmostTarget{}, moving);
    EXPECT_EQ(r.outcome, c.want);
    EXPECT_EQ(pastes().size() - before, c.want == PasteOutcome::Pasted ? 1u : 0u);
    if (c.want == PasteOutcome::Failed) {
      EXPECT_NE(field_value(), "oldnew");
    }
    EXPECT_EQ(sim.read_text(), c.want == PasteOutcome::Pasted ? "user text" : "new");

    // The next paste, with the focus on the other field.
    clock.advance(std::chrono::seconds(3));
    sim.focus(EDITOR, second);
    EXPECT_EQ(paste("2").outcome, PasteOutcome::Pasted);
    EXPECT_EQ(sim.node(second).value, "two2");
  }
}

// ---- the whole pasteboard survives --------------------------------------------------------------------

TEST_F(PasteTest, NonTextContentsSurviveAPaste) {
  const std::vector<std::vector<PasteboardItem>> boards = {
      {{"image/png", std::string("\x89PNG\r\n\x1a\n\0\x01", 10)}},
      {{"text/html", "<b>hi</b>"}, {"image/png", "PNGDATA"}, {std::string(platform::TEXT_TYPE), "hi"}},
  };
  for (const auto& board : boards) {
    for (auto policy : {ClipboardPolicy::KeepUnlessPasted, ClipboardPolicy::Restore}) {
      sim.foreign_write(board);
      set_field("");
      auto r = paste("dictated", policy);
      EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
      EXPECT_EQ(sim.items(), board);
    }
  }
}

TEST_F(PasteTest, OversizedContentsFallBackToPlainText) {
  sim.foreign_write({{std::string(platform::TEXT_TYPE), "plain"},
                     {"image/png", std::string(app_input::CLIPBOARD_SAVE_MAX_BYTES + 1, 'x')}});
  set_field("");
  EXPECT_EQ(paste("dictated", ClipboardPolicy::Restore).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(sim.items(), (std::vector<PasteboardItem>{{std::string(platform::TEXT_TYPE), "plain"}}));
}

// An owner that lists types it never sends costs one budget of 300 ms, not a second per type nor a second for
// the first: what answered in time comes back, the rest is dropped and named in the debug log.
TEST_F(PasteTest, AnOwnerThatNeverSendsItsTypesCostsOneBudgetNotASecondEach) {
  testing_support::TempDir home;
  ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  const PasteboardItem text{std::string(platform::TEXT_TYPE), "plain"}, html{"text/html", "<b>hi</b>"};
  std::vector<PasteboardItem> board{text, html};
  std::set<std::string> silent;
  std::string silent_names;
  for (int i = 1; i <= 8; ++i) {
    const std::string type = "image/x-silent-" + std::to_string(i);
    board.push_back({type, "never sent"});
    silent.insert(type);
    silent_names += type + ", ";
  }
  board.push_back({"text/uri-list", "file:///tmp/a"});  // would answer, but its turn comes too late
  sim.foreign_write(board);
  sim.silence_pasteboard_types(silent);
  set_field("");
  const auto before = clock.now();
  auto r = paste("dictated", ClipboardPolicy::Restore);
  const auto took = clock.now() - before;
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
  // The budget (an unanswered read waits only what is left of it, not the backends' 1 s) and the paste's own
  // 350 ms, not 8 s of reads.
  EXPECT_LT(took, std::chrono::milliseconds(700));
  EXPECT_EQ(sim.items(), (std::vector<PasteboardItem>{text, html}));
  std::ifstream in(home.path() / "net.moorfen.voxquill" / "translate-debug.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("PASTE clipboard save: not answered within 300 ms, dropped " + silent_names +
                           "text/uri-list\n"),
            std::string::npos)
      << log.str();
}

// A terminal that pastes the primary selection (Shift+Insert) gets the text there instead of on the
// pasteboard; afterwards both are what they were, the primary selection given up when nothing was selected,
// and a selection somebody made meanwhile is left alone.
TEST_F(PasteTest, APrimarySelectionTerminalGetsTheTextThereAndBothComeBack) {
  struct Case {
    const char* name;
    std::optional<std::string> selected_before;
    std::optional<std::string> selected_meanwhile;  // another application selects during the confirmation
    std::optional<std::string> primary_after;
  };
  const std::vector<Case> cases = {
      {"a selection before", "selected words", std::nullopt, "selected words"},
      {"nothing selected before", std::nullopt, std::nullopt, std::nullopt},
      {"a new selection meanwhile", "selected words", "newer selection", "newer selection"},
  };
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.pastes_primary = true; });
  const PasteboardItem clip{std::string(platform::TEXT_TYPE), "clipboard text"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.foreign_write({clip});
    sim.foreign_select(c.selected_before);
    set_field("$ ");
    app_input::PasteResult r;
    if (c.selected_meanwhile) {
      r = drive([&] {
        return app_input::paste_text(
            desktop, "ls", ClipboardPolicy::Restore, app_input::FrontmostTarget{}, app_input::always_guard(),
            [&](const ax_text::Element&, const std::string&) { sim.foreign_select(c.selected_meanwhile); });
      });
    } else {
      r = paste("ls", ClipboardPolicy::Restore);
    }
    EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
    EXPECT_EQ(field_value(), "$ ls");
    ASSERT_FALSE(pastes().empty());
    EXPECT_EQ(pastes().back().stroke, platform::PRIMARY_PASTE_STROKE);
    EXPECT_EQ(sim.items(), std::vector<PasteboardItem>{clip});
    EXPECT_EQ(sim.primary(), c.primary_after);
  }
}

// A paste through the primary selection leaves the pasteboard alone: the user's text is neither replaced
// nor written back (its owner keeps it), also when the paste cannot be confirmed. Only a policy that keeps a
// copy puts the text there: Keep, and a failed paste for the user to paste by hand.
TEST_F(PasteTest, APasteThroughThePrimarySelectionLeavesThePasteboardAlone) {
  struct Case {
    const char* name;
    SimDesktop::PasteBehaviour behaviour;
    ClipboardPolicy policy;
    PasteOutcome want;
    bool left;
  };
  const std::vector<Case> cases = {
      {"unconfirmed", SimDesktop::PasteBehaviour::ThirdValue, ClipboardPolicy::KeepUnlessPasted,
       PasteOutcome::Unconfirmed, false},
      {"unconfirmed, restored", SimDesktop::PasteBehaviour::ThirdValue, ClipboardPolicy::Restore,
       PasteOutcome::Unconfirmed, false},
      {"pasted", SimDesktop::PasteBehaviour::Applied, ClipboardPolicy::KeepUnlessPasted, PasteOutcome::Pasted,
       false},
      {"pasted, kept", SimDesktop::PasteBehaviour::Applied, ClipboardPolicy::Keep, PasteOutcome::Pasted,
       true},
      {"failed", SimDesktop::PasteBehaviour::Never, ClipboardPolicy::KeepUnlessPasted, PasteOutcome::Failed,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.set_app(EDITOR, [&](SimDesktop::App& a) {
      a.pastes_primary = true;
      a.paste = c.behaviour;
      a.third_value = "something else";
    });
    const PasteboardItem clip{std::string(platform::TEXT_TYPE), "clipboard text"};
    sim.foreign_write({clip});
    sim.foreign_select("selected words");
    set_field("$ ");
    const auto count_before = sim.change_count();
    auto r = paste("ls", c.policy);
    EXPECT_EQ(r.outcome, c.want);
    EXPECT_EQ(pastes().back().stroke, platform::PRIMARY_PASTE_STROKE);
    EXPECT_EQ(r.left_on_pasteboard, c.left);
    if (c.left) {
      EXPECT_EQ(sim.read_text(), "ls");
    } else {
      EXPECT_EQ(sim.items(), std::vector<PasteboardItem>{clip});
      EXPECT_EQ(sim.change_count(), count_before);  // never written, not even written back
    }
    EXPECT_EQ(sim.primary(), std::optional<std::string>("selected words"));
  }
}

// The application holding the primary selection does not answer the save's read: its selection cannot be
// put back once taken, and the terminal would paste it instead of the text without our own, so the selection
// is left with its owner and no stroke is posted. The pasteboard then goes by the policy as after any failed
// paste (the text left there for the user to paste by hand, or the user's pasteboard back).
TEST_F(PasteTest, AnUnansweredPrimarySelectionStaysWithItsOwnerAndNothingIsPosted) {
  struct Case {
    ClipboardPolicy policy;
    std::optional<std::string> pasteboard_after;
  };
  const std::vector<Case> cases = {
      {ClipboardPolicy::KeepUnlessPasted, "ls"},
      {ClipboardPolicy::Restore, "clipboard text"},
  };
  sim.set_app(EDITOR, [](SimDesktop::App& a) { a.pastes_primary = true; });
  sim.mute_primary_owner(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy));
    sim.foreign_write({{std::string(platform::TEXT_TYPE), "clipboard text"}});
    sim.foreign_select("selected words");
    set_field("$ ");
    const auto posted_before = pastes().size();
    auto r = paste("ls", c.policy);
    EXPECT_EQ(r.outcome, PasteOutcome::Failed);
    EXPECT_EQ(pastes().size(), posted_before);
    EXPECT_EQ(field_value(), "$ ");
    EXPECT_EQ(sim.primary(), std::optional<std::string>("selected words"));
    EXPECT_FALSE(sim.primary_is_ours());
    EXPECT_EQ(sim.read_text(), c.pasteboard_after);
  }
  // Once the owner answers again, the paste goes through the primary selection and gives it back.
  sim.mute_primary_owner(false);
  set_field("$ ");
  EXPECT_EQ(paste("ls", ClipboardPolicy::Restore).outcome, PasteOutcome::Pasted);
  EXPECT_EQ(field_value(), "$ ls");
  EXPECT_EQ(sim.primary(), std::optional<std::string>("selected words"));
}

// An empty pasteboard before the paste is empty again after a confirmed one: the dictation is not left
// behind for the rest of the session (nor in a clipboard manager's history).
TEST_F(PasteTest, AnEmptyPasteboardIsEmptyAgainAfterAConfirmedPaste) {
  for (auto policy : {ClipboardPolicy::KeepUnlessPasted, ClipboardPolicy::Restore}) {
    set_field("");
    auto r = paste("dictated", policy);
    EXPECT_EQ(r.outcome, PasteOutcome::Pasted);
    EXPECT_FALSE(r.left_on_pasteboard);
    EXPECT_TRUE(sim.items().empty());
    EXPECT_EQ(sim.read_text(), std::nullopt);
  }
  // An unconfirmed paste keeps the text on purpose (the user may paste it by hand), and says so.
  sim.set_app(EDITOR, [](SimDesktop::App& a) {
    a.paste = SimDesktop::PasteBehaviour::ThirdValue;
    a.third_value = "something else";
  });
  set_field("");
  auto r = paste("dictated", ClipboardPolicy::KeepUnlessPasted);
  EXPECT_EQ(r.outcome, PasteOutcome::Unconfirmed);
  EXPECT_TRUE(r.left_on_pasteboard);
  EXPECT_EQ(sim.read_text(), "dictated");
}

}  // namespace
