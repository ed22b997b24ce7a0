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
#include "page_session.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Rect;
using testing_support::PageSession;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::TestHttpServer;
using testing_support::TextFixtureProcess;
using vq::json::Value;

// What the transcription API hears in the tone and the polish gives back: a sentence with a misheard name
// among words the user keeps. (A one-word dictation such as the on-device tone model's "hi" can never teach a
// word: mending its only word changes more than half of what was pasted, which is a rewrite, not a fix.)
constexpr const char* kHeard = "I design in Zorveex today";
constexpr const char* kPolished = "I design in Zorveex today.";
constexpr const char* kMended = "I design in Zorvex today.";
// The notice window is 320 px wide; hidden, it waits off screen.
constexpr int kNoticeWidth = 320;

using testing_support::capture_dir;

// What the notice page heard (each status), installed into it.
constexpr const char* kListen =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: []};"
    "window.__voxquill.listen('voxquill://status', (p) => window.__e2e.status.push(p))"
    "  .then(() => done(true), (e) => done(String(e)));";
// The card as the page lays it out: its box, its caption, its rows and the first row's button.
constexpr const char* kCard =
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

// The notice window's frame while it shows on the screen.
std::optional<Rect> notice_frame() {
  for (const Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == kNoticeWidth && f.x >= 0 && f.y >= 0) return f;
  return std::nullopt;
}

class LearnedCardE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
    ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
    const std::string delta =
        std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + kPolished + "\"}}]}\n\n";
    for (const char* path : {"/v1/chat/completions", "/openai/v1/chat/completions"})
      server_.on("POST", path,
                 TestHttpServer::Reply::events({{delta, nullptr}, {"data: [DONE]\n\n", nullptr}}));
    for (const char* path : {"/v1/audio/transcriptions", "/openai/v1/audio/transcriptions"})
      server_.on("POST", path,
                 TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + kHeard + "\"}"));
  }
  void TearDown() override {
    server_.stop();
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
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
    session_ = std::make_unique<PageSession>(home_, env);
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
    // Switching windows is the last WebDriver step that may move the focus: the fixture takes it after.
    ASSERT_TRUE(session_->open("notice"));
    auto listening = session_->client().execute_async(kListen);
    ASSERT_TRUE(listening && *listening == true)
        << (listening ? listening->dump() : listening.error().message());
    ASSERT_EQ(fixture_.ask("focus entry"), "ok");
    XTestFakeMotionEvent(xt_, -1, 10, 790, CurrentTime);
    XSync(xt_, False);
  }

  Value card() {
    auto r = session_->client().execute(kCard);
    return r ? *r : Value();
  }
  bool status_seen(const std::string& status) {
    const Value c = card();
    if (!c.is_object()) return false;
    for (const auto& v : c["status"])
      if (v == status) return true;
    return false;
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xt_, XKeysymToKeycode(xt_, sym), down, CurrentTime);
    XSync(xt_, False);
  }
  // One key pressed and let go (the fixture takes the X server's key events in their order).
  void tap(KeySym sym) {
    key(sym, true);
    key(sym, false);
  }
  // A press where the pointer went, once the current page knows the pointer is over it.
  void click(int x, int y) {
    XTestFakeMotionEvent(xt_, -1, x, y, CurrentTime);
    XSync(xt_, False);
    EXPECT_TRUE(testing_support::eventually([&] {
      auto r = session_->client().execute("return document.querySelector(':hover') !== null;");
      return r && *r == true;
    }));
    XTestFakeButtonEvent(xt_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, False, CurrentTime);
    XSync(xt_, False);
  }
  // A second of tones, with silence around it.
  fs::path tone() {
    const fs::path low = work_.path() / "low.wav", high = work_.path() / "high.wav",
                   out = work_.path() / "tone.wav";
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() +
                                          " synth 0.5 sine 300 vol 0.27"));
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() +
                                          " synth 0.5 sine 3000 vol 0.27"));
    EXPECT_TRUE(testing_support::shell_ok("sox -q -D " + low.string() + " " + high.string() + " " +
                                          out.string() + " pad 0.2 0.8"));
    return out;
  }
  void save(const std::string& name, const std::optional<platform::RgbaImage>& shot) {
    if (shot) testing_support::write_png_rgba(capture_dir() / ("voxquill-e2e-" + name + ".png"), *shot);
  }
  std::string debug_log() { return testing_support::read_file(home_.data() / "translate-debug.log"); }
  std::string frames_seen() {
    std::string out = "windows:";
    for (const Rect& f : testing_support::viewable_frames("Voxquill"))
      out += " " + std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.x) +
             "," + std::to_string(f.y);
    const std::string log = debug_log();
    return out + "\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
  std::string entry_text() { return testing_support::fixture_text(fixture_.ask("get entry")); }
  // The glossary as the settings file holds it.
  std::string glossary() {
    const auto v = vq::json::parse(home_.settings_text());
    if (!v || !v->is_object() || !(*v)["output"].is_object()) return "";
    const Value g = (*v)["output"]["customVocabulary"];
    return g.is_string() ? g.get<std::string>() : "";
  }

  TempHome home_;
  TempDir work_;
  TestHttpServer server_;
  std::unique_ptr<PageSession> session_;
  TextFixtureProcess fixture_;
  Display* xt_ = nullptr;
};

TEST_F(LearnedCardE2E, AWordMendedInTheFieldShowsItsCardWhoseUndoTakesItOutOfTheGlossary) {
  const fs::path wav = tone();
  start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(notice_frame().has_value()) << frames_seen();

  key(XK_Control_R, true);
  const bool listening = testing_support::eventually([&] { return status_seen("listening"); }, 15s);
  if (!listening) key(XK_Control_R, false);
  ASSERT_TRUE(listening) << card().dump() << frames_seen();
  ASSERT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + wav.string()));
  key(XK_Control_R, false);

  // The polished sentence lands in the entry and the program confirmed its paste (which starts its watch).
  ASSERT_TRUE(testing_support::eventually([&] { return entry_text() == kPolished; }, 20s)) << entry_text();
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
  ASSERT_TRUE(testing_support::eventually([&] { return entry_text() == kMended; }, 5s)) << entry_text();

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
        frame = notice_frame();
        if (!c.is_object() || !c["card"].is_object() || !frame ||
            std::abs(frame->height - (c["card"]["h"].get<double>() + 4)) > 1)
          return false;
        opacity = testing_support::window_opacity("Voxquill", frame->width, frame->height);
        if (opacity != 1.0) return false;
        frame = notice_frame();  // read again: the resting frame comes with the full opacity
        return frame.has_value();
      },
      30s);
  ASSERT_TRUE(shown) << c.dump() << "\nopacity " << opacity.value_or(-1) << "\n" << frames_seen();
  // The pointer on the card holds its countdown while the card is looked at.
  XTestFakeMotionEvent(xt_, -1, frame->x + 20, frame->y + 8, CurrentTime);
  XSync(xt_, False);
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
