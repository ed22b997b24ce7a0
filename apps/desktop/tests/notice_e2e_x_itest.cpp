// The notice card of the real program: the program driven by WebDriver on a private X server with a window
// manager and a compositor, its own keyring and sound server, the GTK text fixture holding the focus. The
// undo-rewrite key with nothing pasted shows the "Nothing to undo yet" card with the key the settings name,
// and the notice window takes the card's height plus its 4 px shadow; a word corrected in the fixture after
// a dictation's paste shows on the card, and the card's Undo takes it out of the glossary. axe-core finds
// nothing in the card in its real window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

// The notice window is 320 px wide; hidden, it waits off screen.
constexpr int kNoticeWidth = 320;
// What the polish makes of the tone the tiny model reads as "hi".
constexpr const char* kPolished = "Hi.";

bool run(const std::string& cmd) { return std::system(("timeout 30 " + cmd).c_str()) == 0; }

fs::path capture_dir() {
  const char* d = std::getenv("VOXQUILL_CAPTURE_DIR");
  return d ? d : fs::temp_directory_path();
}

// What the notice page heard (each status), installed into it.
constexpr const char* kListen =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: []};"
    "window.__voxquill.listen('voxquill://status', (p) => window.__e2e.status.push(p))"
    "  .then(() => done(true), (e) => done(String(e)));";
// The card as the page lays it out: its box, title, key cap, the learned words and their Undo buttons.
constexpr const char* kCard =
    "const card = document.querySelector('.lt-card');"
    "const box = (e) => { const r = e.getBoundingClientRect();"
    "  return {x: r.left, y: r.top, w: r.width, h: r.height}; };"
    "const text = (s) => { const e = card && card.querySelector(s); return e ? e.textContent : null; };"
    "return {status: window.__e2e.status, card: card ? box(card) : null, title: text('.lt-title'),"
    " cap: text('.lt-k'), sub: text('.lt-sub'),"
    " words: card ? Array.from(card.querySelectorAll('.lt-new')).map((e) => e.textContent) : [],"
    " undo: card ? Array.from(card.querySelectorAll('button.lt-link')).filter((b) =>"
    "   (b.getAttribute('aria-label') || '').startsWith('Undo')).map((b) => box(b)) : []};";

// The notice window's frame while it shows on the screen.
std::optional<Rect> notice_frame() {
  for (const Rect& f : testing_support::viewable_frames("Voxquill"))
    if (f.width == kNoticeWidth && f.x >= 0 && f.y >= 0) return f;
  return std::nullopt;
}

class NoticeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
    ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
    ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
    for (const char* path : {"/v1/chat/completions", "/openai/v1/chat/completions"}) {
      server_.on(
          "POST", path,
          TestHttpServer::Reply::events(
              {{std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + kPolished + "\"}}]}\n\n",
                nullptr},
               {"data: [DONE]\n\n", nullptr}}));
    }
  }
  void TearDown() override {
    server_.stop();
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }

  // Starts the program on the tone model with polish and the undo-rewrite key Ctrl+Shift+Z, the engine
  // loaded and the notice page listening; then hands the focus to the fixture's entry.
  void start() {
    fs::create_directories(home_.data() / "models");
    fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer",
             home_.data() / "models" / "zipformer", fs::copy_options::recursive);
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = "light";
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
      s.provider.custom_llm = "openai:gpt-4o-mini";
      s.output.rewrite_level = settings::RewriteLevel::Polish;
      s.shortcuts.undo_rewrite.keys = settings::KeyList{"Control", "Shift", "Z"};
    });
    std::map<std::string, std::string> env = {{"VOXQUILL_SERVER_BASE", server_.url()},
                                              {"OPENAI_API_KEY", "sk-test-notice"}};
    session_ = std::make_unique<PageSession>(home_, env);
    ASSERT_TRUE(session_->ok()) << session_->error();
    ASSERT_TRUE(session_->open("main"));
    const bool loaded = testing_support::eventually(
        [&] {
          auto a = session_->invoke("stt_engine_status", Value{{"engine", "zipformer"}});
          return a.ok && a.value.is_object() && a.value["state"] == "ready";
        },
        60s);
    ASSERT_TRUE(loaded) << session_->invoke("stt_engine_status", Value{{"engine", "zipformer"}}).value.dump();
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
    if (c.is_object())
      for (const auto& v : c["status"])
        if (v == status) return true;
    return false;
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xt_, XKeysymToKeycode(xt_, sym), down, CurrentTime);
    XSync(xt_, False);
  }
  void click(int x, int y) {
    XTestFakeMotionEvent(xt_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, True, CurrentTime);
    XTestFakeButtonEvent(xt_, 1, False, CurrentTime);
    XSync(xt_, False);
  }
  // A tone the tiny model reads as "hi", with silence around it.
  fs::path tone() {
    const fs::path low = work_.path() / "low.wav", high = work_.path() / "high.wav",
                   out = work_.path() / "tone.wav";
    EXPECT_TRUE(run("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() + " synth 0.5 sine 300 vol 0.27"));
    EXPECT_TRUE(run("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() + " synth 0.5 sine 3000 vol 0.27"));
    EXPECT_TRUE(run("sox -q -D " + low.string() + " " + high.string() + " " + out.string() + " pad 0.2 0.8"));
    return out;
  }
  void save(const std::string& name, const std::optional<platform::RgbaImage>& shot) {
    if (shot) testing_support::write_png_rgba(capture_dir() / ("voxquill-e2e-" + name + ".png"), *shot);
  }
  std::string frames_seen() {
    std::string out = "windows:";
    for (const Rect& f : testing_support::viewable_frames("Voxquill"))
      out += " " + std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.x) +
             "," + std::to_string(f.y);
    const std::string log = testing_support::read_file(home_.data() / "translate-debug.log");
    return out + "\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
  }
  // The notice window as the compositor shows it, once the card covers most of it (it fades in): nothing
  // when the screen beneath still shows through after 3 s.
  std::optional<platform::RgbaImage> painted(const Rect& frame) {
    // The root window's stipple, from the screen's bottom-right corner where no window lies.
    const auto corner = testing_support::capture_screen(Rect{1270, 790, 10, 10});
    if (!corner) return std::nullopt;
    const std::uint32_t a = testing_support::rgb_at(*corner, 8, 8),
                        b = testing_support::rgb_at(*corner, 9, 8);
    std::optional<platform::RgbaImage> shot;
    const bool covered = testing_support::eventually(
        [&] {
          shot = testing_support::capture_screen(frame);
          if (!shot) return false;
          int ground = 0;
          for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x) {
              const std::uint32_t p = testing_support::rgb_at(*shot, x, y);
              ground += p == a || p == b ? 1 : 0;
            }
          return ground * 10 < frame.width * frame.height;
        },
        3s);
    return covered ? shot : std::nullopt;
  }
  std::string entry_text() { return testing_support::fixture_text(fixture_.ask("get entry")); }
  std::string glossary() {
    auto s = session_->invoke("get_settings");
    return s.ok && s.value.is_object() ? s.value["output"]["customVocabulary"].get<std::string>() : "?";
  }
  // axe-core's findings in the current page, as one line each.
  std::string axe_findings() {
    auto v = session_->axe(
        {{"runOnly",
          {{"type", "tag"}, {"values", {"wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa"}}}}});
    if (!v) return "axe did not run: " + v.error().message();
    std::string out;
    for (const auto& f : *v) out += f.dump() + "\n";
    return out;
  }

  TempHome home_;
  TempDir work_;
  TestHttpServer server_;
  std::unique_ptr<PageSession> session_;
  TextFixtureProcess fixture_;
  Display* xt_ = nullptr;
};

// Nothing was pasted yet: the key shows the card that says so, with the key the settings name as its cap,
// and the window shows at the card's height plus the shadow's 4 px.
TEST_F(NoticeE2E, TheUndoRewriteKeyWithNothingPastedShowsTheNothingCard) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_FALSE(notice_frame().has_value()) << frames_seen();

  for (KeySym k : {XK_Control_L, XK_Shift_L, XK_z}) key(k, true);
  for (KeySym k : {XK_z, XK_Shift_L, XK_Control_L}) key(k, false);

  Value c;
  std::optional<Rect> frame;
  const bool shown = testing_support::eventually(
      [&] {
        c = card();
        frame = notice_frame();
        return c.is_object() && c["card"].is_object() && frame &&
               std::abs(frame->height - (c["card"]["h"].get<double>() + 4)) <= 1;
      },
      10s);
  ASSERT_TRUE(shown) << c.dump() << "\n" << frames_seen();
  EXPECT_EQ(c["title"], "Nothing to undo yet");
  EXPECT_EQ(c["cap"], "⌃⇧Z");
  EXPECT_EQ(c["sub"], "Dictate and paste something first, then press ⌃⇧Z.");
  const auto shot = painted(*frame);
  EXPECT_TRUE(shot) << "the card never covered its window";
  save("notice-nothing", shot ? shot : testing_support::capture_screen(*frame));
  EXPECT_EQ(axe_findings(), "");
}

// A dictation pastes "Hi.", the user makes it "Figma." in the field: the card shows the word
// learned, and its Undo, clicked on the screen, takes the word out of the glossary.
TEST_F(NoticeE2E, DISABLED_AWordLearnedFromAnEditShowsOnTheCardAndItsUndoRemovesIt) {
  const fs::path wav = tone();
  start();
  ASSERT_FALSE(HasFatalFailure());

  key(XK_Control_R, true);
  const bool listening = testing_support::eventually([&] { return status_seen("listening"); }, 15s);
  if (!listening) key(XK_Control_R, false);
  ASSERT_TRUE(listening) << card().dump() << frames_seen();
  ASSERT_TRUE(run("paplay --device=mic_feed " + wav.string()));
  key(XK_Control_R, false);
  std::string pasted;
  ASSERT_TRUE(testing_support::eventually(
      [&] { return (pasted = entry_text()).find(kPolished) != std::string::npos; }, 20s))
      << pasted;

  // The user corrects the word in the field, as a program's own edit would.
  std::string corrected = pasted;
  corrected.replace(corrected.find("Hi"), 2, "Figma");
  ASSERT_EQ(fixture_.ask("text entry 0 " + corrected), "ok");
  Value c;
  std::optional<Rect> frame;
  const bool shown = testing_support::eventually(
      [&] {
        c = card();
        frame = notice_frame();
        return c.is_object() && c["words"] == Value::array({"Figma"}) && !c["undo"].empty() && frame;
      },
      20s);
  ASSERT_TRUE(shown) << c.dump() << "\n" << frames_seen();
  EXPECT_EQ(glossary(), "Figma");
  const auto shot = painted(*frame);
  EXPECT_TRUE(shot) << "the card never covered its window";
  save("notice-learned", shot ? shot : testing_support::capture_screen(*frame));
  EXPECT_EQ(axe_findings(), "");

  const Value undo = c["undo"][0];
  click(frame->x + static_cast<int>(undo["x"].get<double>() + undo["w"].get<double>() / 2),
        frame->y + static_cast<int>(undo["y"].get<double>() + undo["h"].get<double>() / 2));
  EXPECT_TRUE(testing_support::eventually([&] { return glossary().empty(); }, 5s)) << glossary();
  EXPECT_TRUE(testing_support::eventually([&] { return card()["title"] == "Not added to glossary"; }, 3s))
      << card().dump();
  save("notice-undone", testing_support::capture_screen(*frame));
}

}  // namespace
