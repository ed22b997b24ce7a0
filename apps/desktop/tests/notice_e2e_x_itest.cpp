// The notice card of the real program: the program driven by WebDriver on a private X server with a window
// manager and a compositor, its own keyring and sound server, the GTK text fixture holding the focus. The
// undo-rewrite key with nothing pasted shows the "Nothing to undo yet" card with the key the settings name
// as its cap, the notice window takes the card's height plus its 4 px shadow and the compositor shows the
// card; axe-core finds nothing in the card in its real window.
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
using testing_support::TempHome;
using testing_support::TestHttpServer;
using testing_support::TextFixtureProcess;
using vq::json::Value;

// The notice window is 320 px wide; hidden, it waits off screen.
constexpr int kNoticeWidth = 320;

using testing_support::capture_dir;

// What the notice page heard (each status), installed into it.
constexpr const char* kListen =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: []};"
    "window.__voxquill.listen('voxquill://status', (p) => window.__e2e.status.push(p))"
    "  .then(() => done(true), (e) => done(String(e)));";
// The card as the page lays it out: its box, title, key cap and the line that holds the cap.
constexpr const char* kCard =
    "const card = document.querySelector('.lt-card');"
    "const box = (e) => { const r = e.getBoundingClientRect();"
    "  return {x: r.left, y: r.top, w: r.width, h: r.height}; };"
    "const text = (s) => { const e = card && card.querySelector(s); return e ? e.textContent : null; };"
    "return {status: window.__e2e.status, card: card ? box(card) : null, title: text('.lt-title'),"
    " cap: text('.lt-k'), sub: text('.lt-sub')};";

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
    ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
  }
  void TearDown() override {
    server_.stop();
    session_.reset();
    if (xt_) XCloseDisplay(xt_);
  }

  // Starts the program with the undo-rewrite key Ctrl+Shift+Z (its cloud services on the local server) and
  // the notice page listening; then hands the focus to the fixture's entry.
  void start() {
    home_.write_settings([&](settings::UserSettings& s) {
      s.general.appearance = "light";
      s.shortcuts.undo_rewrite.keys = settings::KeyList{"Control", "Shift", "Z"};
    });
    session_ = std::make_unique<PageSession>(
        home_, std::map<std::string, std::string>{{"VOXQUILL_SERVER_BASE", server_.url()}});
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
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(xt_, XKeysymToKeycode(xt_, sym), down, CurrentTime);
    XSync(xt_, False);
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

  TempHome home_;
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
  EXPECT_EQ(c["cap"], "Ctrl+Shift+Z");
  EXPECT_EQ(c["sub"], "Dictate and paste something first, then press Ctrl+Shift+Z.");
  const auto shot = testing_support::painted_over_the_ground(*frame);
  EXPECT_TRUE(shot) << "the card never covered its window";
  save("notice-nothing", shot ? shot : testing_support::capture_screen(*frame));
  EXPECT_EQ(testing_support::wcag_findings(*session_), "");
}

}  // namespace
