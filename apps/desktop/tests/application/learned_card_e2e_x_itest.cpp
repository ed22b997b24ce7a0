// A word learned from the user's edit, end to end: the real program driven by WebDriver on a private X
// server with a window manager and a compositor, its own keyring and sound server. This test's XTest
// connection holds Right Control while a tone plays into the microphone; the local HTTP server plays the
// transcription and chat APIs, and the polished sentence lands in the GTK text fixture's entry. The user then
// mends the misspelt name in the entry with the keyboard: the program's watch of the paste learns it, the
// notice window shows the word's card (axe-core finds nothing in it) and the card's Undo takes the word out
// of the glossary again.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "mpris_player.hpp"  // eventually
#include "program_e2e.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using vq::json::Value;

// What the transcription API hears in the tone and the polish gives back: a sentence with a misheard name
// among words the user keeps. (A one-word dictation such as the on-device tone model's "hi" can never teach a
// word: mending its only word changes more than half of what was pasted, which is a rewrite, not a fix.)
constexpr const char* HEARD = "I design in Zorveex today";
constexpr const char* POLISHED = "I design in Zorveex today.";
constexpr const char* MENDED = "I design in Zorvex today.";
// The card as the page lays it out: its box, its caption, its rows and the first row's button.
constexpr const char* CARD =
    "const card = document.querySelector('.lt-card');"
    "const box = (e) => { const r = e.getBoundingClientRect();"
    "  return {x: r.left, y: r.top, w: r.width, h: r.height}; };"
    "const rows = card ? Array.from(card.querySelectorAll('.lt-row')).map((r) => ({"
    "  old: r.querySelector('.lt-old').textContent, new: r.querySelector('.lt-new').textContent,"
    "  undone: r.classList.contains('undone'), button: r.querySelector('button').textContent,"
    "  label: r.querySelector('button').getAttribute('aria-label'),"
    "  at: box(r.querySelector('button'))})) : [];"
    "const cap = card && card.querySelector('.lt-cap, .lt-title');"
    "return {status: window.__e2e.status, card: card ? box(card) : null,"
    " kind: card ? card.className : null, cap: cap ? cap.textContent : null, rows: rows};";

class LearnedCardE2E : public testing_support::ProgramE2E {
 protected:
  void SetUp() override {
    ProgramE2E::SetUp();
    if (HasFatalFailure()) return;
    serve_dictation(HEARD, POLISHED);
  }

  // Starts the program online with polish (both APIs on the local server) and the notice page listening;
  // then hands the focus to the fixture's entry.
  void start() {
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = "light";
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Polish;
    });
    std::map<std::string, std::string> env = {{"VOXQUILL_SERVER_BASE", server_.url()},
                                              {"OPENAI_API_KEY", "sk-test-learned"},
                                              {"GROQ_API_KEY", "gsk-test-learned"}};
    launch(env);
    if (HasFatalFailure()) return;
    listen_on("notice", testing_support::STATUS_LISTENER);
  }

  Value card() { return page_value(CARD); }
  // The glossary as the settings file holds it.
  std::string glossary() {
    const auto v = vq::json::parse(home_.settings_text());
    if (!v || !v->is_object() || !(*v)["output"].is_object()) return "";
    const Value g = (*v)["output"]["customVocabulary"];
    return g.is_string() ? g.get<std::string>() : "";
  }
};

TEST_F(LearnedCardE2E, AWordMendedInTheFieldShowsItsCardWhoseUndoTakesItOutOfTheGlossary) {
  const fs::path wav = tone();
  start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(testing_support::notice_frame().has_value()) << frames_seen();

  ASSERT_TRUE(hold_until([&] { return heard_status(card(), "listening"); }))
      << card().dump() << frames_seen();
  ASSERT_TRUE(play_into_mic(wav));
  key(XK_Control_R, false);

  // The polished sentence lands in the entry and the program confirmed its paste (which starts its watch).
  ASSERT_TRUE(testing_support::eventually([&] { return entry_text() == POLISHED; }, 20s)) << entry_text();
  ASSERT_TRUE(
      testing_support::eventually([&] { return debug_log().find("STAGE paste") != std::string::npos; }, 10s))
      << frames_seen();
  ASSERT_NE(debug_log().find(" Pasted"), std::string::npos) << frames_seen();
  EXPECT_EQ(glossary(), "");
  // The watch has read the field as the paste left it: an edit before that has no "before" to compare with.
  ASSERT_TRUE(testing_support::eventually(
      [&] { return debug_log().find("LEARN watching the pasted text") != std::string::npos; }, 10s))
      << debug_log();

  // The user puts the caret after "Zorve" and deletes the stray "e".
  tap(XK_Home);
  for (int i = 0; i < 17; ++i) tap(XK_Right);
  tap(XK_Delete);
  ASSERT_TRUE(testing_support::eventually([&] { return entry_text() == MENDED; }, 5s)) << entry_text();

  // Once the edit settled the word is learned and its card shows, the window the card's height plus the
  // shadow's 4 px. The window slides in and fades up from transparent: it is shown once it is fully opaque,
  // which the slide's last step sets with the card's resting frame. (A frame read during the slide is a few
  // pixels above where the window comes to rest, and a capture there sees the ground above it.)
  EXPECT_TRUE(testing_support::eventually([&] { return glossary() == "Zorvex"; }, 15s)) << glossary() << "\n"
                                                                                        << frames_seen();
  Value c;
  std::optional<Rect> frame;
  std::optional<double> opacity;
  const bool shown = testing_support::eventually(
      [&] {
        c = card();
        frame = testing_support::notice_frame();
        if (!c.is_object() || !c["card"].is_object() || !frame ||
            std::abs(frame->height - (c["card"]["h"].get<double>() + 4)) > 1)
          return false;
        opacity = testing_support::window_opacity("Voxquill", frame->width, frame->height);
        if (opacity != 1.0) return false;
        frame = testing_support::notice_frame();  // read again: the resting frame comes with the full opacity
        return frame.has_value();
      },
      30s);
  ASSERT_TRUE(shown) << c.dump() << "\nopacity " << opacity.value_or(-1) << "\n" << frames_seen();
  // The pointer on the card holds its countdown while the card is looked at.
  move_pointer(frame->x + 20, frame->y + 8);
  EXPECT_EQ(c["cap"], "Added to glossary") << c.dump();
  ASSERT_EQ(c["rows"].size(), 1u) << c.dump();
  const Value row = c["rows"][0];
  EXPECT_EQ(row["old"], "Zorveex");
  EXPECT_EQ(row["new"], "Zorvex");
  EXPECT_EQ(row["button"], "Undo");
  EXPECT_EQ(row["label"], "Undo adding Zorvex");
  const auto shot = testing_support::painted_over_the_ground(*frame);
  EXPECT_TRUE(shot) << "the card never covered its window";
  save("notice-learned", shot ? shot : testing_support::capture_screen(*frame));
  EXPECT_EQ(testing_support::wcag_findings(*session_), "");

  // The row's Undo, clicked where the page has it: the word leaves the glossary and the row offers it back.
  const Value now = card();
  ASSERT_TRUE(now.is_object() && now["rows"].size() == 1u) << now.dump() << frames_seen();
  const Value at = now["rows"][0]["at"];
  click(frame->x + static_cast<int>(at["x"].get<double>() + at["w"].get<double>() / 2),
        frame->y + static_cast<int>(at["y"].get<double>() + at["h"].get<double>() / 2));
  EXPECT_TRUE(testing_support::eventually([&] { return glossary() == ""; }, 5s)) << glossary();
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        c = card();
        return c.is_object() && c["rows"].size() == 1u && c["rows"][0]["undone"] == true;
      },
      5s))
      << c.dump();
  EXPECT_EQ(c["cap"], "Not added to glossary") << c.dump();
  // What the compositor shows trails the page by a few frames: the picture of the undone row is taken once
  // the screen has changed from the card's first look and holds still.
  std::optional<platform::RgbaImage> undone, before;
  (void)testing_support::eventually(
      [&] {
        before = std::move(undone);
        undone = testing_support::capture_screen(*frame);
        return undone && before && shot && undone->pixels != shot->pixels && undone->pixels == before->pixels;
      },
      3s);
  save("notice-learned-undone", undone);
}

}  // namespace
