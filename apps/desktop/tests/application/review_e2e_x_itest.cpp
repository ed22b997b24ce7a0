// The correction review in the overlay pill, end to end: the real program driven by WebDriver on a private X
// server with a window manager and a compositor, its own keyring and sound server. This test's XTest
// connection holds Right Control while a tone plays into the microphone; the local HTTP server plays the
// transcription and chat APIs, whose sentence holds a near-miss of the user's glossary word. The pill shows
// the review with the suspect as a button; the suggestion chosen in its board lands in the GTK text
// fixture's entry, and a review nobody claims within the claim window lets the sentence land unchanged.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "mpris_player.hpp"  // eventually
#include "program_e2e.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using platform::Rect;
using vq::json::Value;

// What the transcription API hears and the polish gives back: "Zorveex" is one letter off the glossary's
// "Zorvex".
constexpr const char* HEARD = "I design in Zorveex today";
constexpr const char* POLISHED = "I design in Zorveex today.";
constexpr const char* CHOSEN = "I design in Zorvex today.";
constexpr const char* GLOSSARY = "Zorvex";
// The overlay window: 640 × 200.
constexpr int OVERLAY_WIDTH = 640, OVERLAY_HEIGHT = 200;

// What the overlay page heard, installed into it: each status and each review, and whether the review's
// suspect came up as a button. With the argument true the user picks the suspect as soon as it shows (the
// review must be claimed within its window, which a test polling from outside could miss on a busy machine).
constexpr const char* LISTEN =
    "const pick = arguments[0];"
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: [], reviews: [], fixSeen: false};"
    "const b = window.__voxquill;"
    "const look = (n) => {"
    "  const f = document.querySelector('button.mi-fix');"
    "  if (f) { window.__e2e.fixSeen = true; if (pick) f.click(); }"
    "  else if (n > 0) requestAnimationFrame(() => look(n - 1));"
    "};"
    "Promise.all(["
    "  b.listen('voxquill://status', (p) => window.__e2e.status.push(p)),"
    "  b.listen('voxquill://correction-review', (p) => {"
    "    window.__e2e.reviews.push(p); requestAnimationFrame(() => look(600)); }),"
    "]).then(() => done(true), (e) => done(String(e)));";
// The pill as the page lays it out: the review's board and its "Use once" button.
constexpr const char* SEEN =
    "const box = (e) => { if (!e) return null; const r = e.getBoundingClientRect();"
    "  return {x: r.left, y: r.top, w: r.width, h: r.height}; };"
    "const once = Array.from(document.querySelectorAll('button.mi-act'))"
    "  .find((e) => e.textContent === 'Use once');"
    "const board = document.querySelector('.mi-board');"
    "return {status: window.__e2e.status, reviews: window.__e2e.reviews, fixSeen: window.__e2e.fixSeen,"
    " board: board ? board.textContent : null, once: box(once), field: box(document.querySelector('.mi-in')),"
    " pill: box(document.querySelector('.mi-dk')),"
    " animating: document.getAnimations().some((a) => a.playState === 'running')};";

// The overlay's frame among the viewable windows of the product's title (the main window shares it).
std::optional<Rect> overlay_frame() {
  for (const Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == OVERLAY_WIDTH && f.height == OVERLAY_HEIGHT) return f;
  return std::nullopt;
}

class ReviewE2E : public testing_support::ProgramE2E {
 protected:
  void SetUp() override {
    ProgramE2E::SetUp();
    if (HasFatalFailure()) return;
    serve_dictation(HEARD, POLISHED);
  }

  // Starts the program online with polish and the glossary word, the overlay page listening (`pick`: the
  // user picks the suspect as soon as it shows); then hands the focus to the fixture's entry.
  void start(const std::string& appearance, bool pick) {
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = appearance;
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Polish;
      s.output.custom_vocabulary = GLOSSARY;
    });
    std::map<std::string, std::string> env = {{"VOXQUILL_SERVER_BASE", server_.url()},
                                              {"OPENAI_API_KEY", "sk-test-review"},
                                              {"GROQ_API_KEY", "gsk-test-review"}};
    launch(env);
    if (HasFatalFailure()) return;
    listen_on("overlay", LISTEN, Value::array({pick}));
  }

  Value seen() { return page_value(SEEN); }
  // One held dictation of the tone.
  void dictate() {
    const auto wav = tone();
    ASSERT_TRUE(hold_until([&] { return heard_status(seen(), "listening"); }))
        << seen().dump() << frames_seen();
    ASSERT_TRUE(play_into_mic(wav));
    key(XK_Control_R, false);
  }
  // The one review the page heard carries the near-miss and its glossary word.
  void expect_the_review(const Value& s) {
    ASSERT_TRUE(s.is_object()) << frames_seen();
    ASSERT_EQ(s["reviews"].size(), 1u) << s.dump() << frames_seen();
    const Value review = s["reviews"][0];
    EXPECT_EQ(review["text"], POLISHED) << review.dump();
    ASSERT_EQ(review["suspects"].size(), 1u) << review.dump();
    EXPECT_EQ(review["suspects"][0]["observed"], "Zorveex") << review.dump();
    EXPECT_EQ(review["suspects"][0]["candidate"], GLOSSARY) << review.dump();
    EXPECT_EQ(s["fixSeen"], true) << "the suspect never showed in the pill";
  }
};

class ChosenReviewE2E : public ReviewE2E, public testing::WithParamInterface<const char*> {};

// The suspect picked in the pill opens its board (the claim), "Use once" is clicked where the page has it,
// and the corrected sentence is what lands in the entry.
TEST_P(ChosenReviewE2E, TheSuggestionChosenInThePillIsPasted) {
  start(GetParam(), true);
  ASSERT_FALSE(HasFatalFailure());
  dictate();
  ASSERT_FALSE(HasFatalFailure());

  // The board of the claimed review, settled (its animations over, its button where it was a moment ago).
  Value s, last;
  std::optional<Rect> frame;
  const bool settled = testing_support::eventually(
      [&] {
        s = seen();
        frame = overlay_frame();
        const bool same = s.is_object() && last.is_object() && s["once"] == last["once"];
        last = s;
        return frame && same && s["board"].is_string() && s["once"].is_object() && s["animating"] == false;
      },
      30s);
  ASSERT_TRUE(settled) << s.dump() << frames_seen();
  expect_the_review(s);
  EXPECT_NE(s["board"].get<std::string>().find("Zorveex"), std::string::npos) << s.dump();
  EXPECT_EQ(entry_text(), "") << "pasted before the choice";
  // What the compositor shows trails the page by a few frames: the picture is taken once the pill's ring
  // (its top and its lower left side) and the board's replacement field (with the suggestion in it) show
  // where the page has them, and the screen holds still.
  const Value at = s["field"];
  const Value pill = s["pill"];
  ASSERT_TRUE(at.is_object() && pill.is_object()) << s.dump();
  const std::uint32_t edge = std::string(GetParam()) == "dark" ? 0xF4F4F2 : 0x121212;
  const auto [shown, shot] = testing_support::board_on_screen(*frame, pill, at, edge);
  EXPECT_TRUE(shown) << "the board never showed on the screen";
  save(std::string("review-") + GetParam(), shot);

  // "Use once", clicked where the page has it now; a press that comes with the pointer's arrival in the
  // window may reach the page before it knows where the pointer is, so it is made again a few times at most.
  bool landed = false;
  for (int i = 0; i < 3 && !landed; ++i) {
    const Value now = seen();
    if (!now.is_object() || !now["once"].is_object()) break;
    const Value at = now["once"];
    click(frame->x + static_cast<int>(at["x"].get<double>() + at["w"].get<double>() / 2),
          frame->y + static_cast<int>(at["y"].get<double>() + at["h"].get<double>() / 2));
    landed = testing_support::eventually([&] { return !entry_text().empty(); }, 5s);
  }
  EXPECT_TRUE(testing_support::eventually([&] { return entry_text() == CHOSEN; }, 15s))
      << entry_text() << "\n"
      << frames_seen();
  EXPECT_EQ(debug_log().find("REVIEW skipped"), std::string::npos) << frames_seen();
}

INSTANTIATE_TEST_SUITE_P(Themes, ChosenReviewE2E, testing::Values("light", "dark"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Nobody picks the suspect: once the claim window is over the sentence lands as it was polished.
TEST_F(ReviewE2E, AReviewNobodyClaimsLetsTheTranscriptLandUnchanged) {
  start("light", false);
  ASSERT_FALSE(HasFatalFailure());
  dictate();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_TRUE(testing_support::eventually([&] { return entry_text() == POLISHED; }, 30s))
      << entry_text() << "\n"
      << frames_seen();
  expect_the_review(seen());
  EXPECT_EQ(debug_log().find("REVIEW skipped"), std::string::npos) << frames_seen();
}

}  // namespace
