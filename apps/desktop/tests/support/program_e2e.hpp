// The ground of the end-to-end tests that drive the real program in front of the GTK text fixture: a private
// X server with a window manager and a compositor (the test's wrapper starts them), this test's own XTest
// connection for keys and the pointer, the local HTTP server that plays the cloud APIs, the program under
// WebDriver in a home of its own, and what a failure's message shows of the screen and the debug log.
//
//   class MyE2E : public testing_support::ProgramE2E {};
//   TEST_F(MyE2E, ...) {
//     launch({{"VOXQUILL_SERVER_BASE", server_.url()}});
//     listen_on("overlay", LISTEN);
//     ASSERT_TRUE(hold_until([&] { return heard_status(seen(), "listening"); }));
//   }
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "page_session.hpp"
#include "platform/desktop_shell.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/json.hpp"

struct _XDisplay;

namespace testing_support {

// A page's listener for `listen_on` that keeps each status the page hears in window.__e2e.status.
inline constexpr const char* STATUS_LISTENER =
    "const done = arguments[arguments.length - 1];"
    "window.__e2e = {status: []};"
    "window.__voxquill.listen('voxquill://status', (p) => window.__e2e.status.push(p))"
    "  .then(() => done(true), (e) => done(String(e)));";

// The notice window's frame while it shows on the screen (the window is 320 px wide; hidden, it waits off
// screen).
std::optional<platform::Rect> notice_frame();

class ProgramE2E : public ::testing::Test {
 protected:
  // The X session (its display and a running compositor), the XTest connection and the fixture are up.
  void SetUp() override;
  void TearDown() override;

  // The transcription API hears `heard` and the chat API streams `polished` back, on both providers' paths.
  void serve_dictation(const std::string& heard, const std::string& polished);
  // Starts the program in the home with `env` laid over its environment, its main window's page loaded.
  void launch(const std::map<std::string, std::string>& env);
  // Makes `page` the current window and installs `listen` there (an asynchronous script that answers true)
  // with `args`; then the fixture's entry takes the focus (switching windows is the last WebDriver step
  // that may move it) and the pointer rests near the screen's bottom-left corner, away from the windows.
  void listen_on(const std::string& page, const char* listen,
                 const vq::json::Value& args = vq::json::Value::array());

  // What a script of the current page returns; null when it failed.
  vq::json::Value page_value(const char* script);
  // Whether the list "status" of what a page script returned holds `status`.
  static bool heard_status(const vq::json::Value& seen, const std::string& status);

  // A key (an X keysym) pressed or let go, and one pressed and let go; the fixture takes the X server's key
  // events in their order.
  void key(unsigned long keysym, bool down);
  void tap(unsigned long keysym);
  void move_pointer(int x, int y);
  // A press where the pointer went, once the current page knows the pointer is over it.
  void click(int x, int y);

  // A second of tones with silence around it (the tiny tone model reads it as "hi").
  std::filesystem::path tone();
  // Presses the hold key (Right Control) and waits up to 15 s for `listening`; lets go again when it never
  // came. Whether it came.
  bool hold_until(const std::function<bool()>& listening);
  // Plays a sound file into the microphone (the sound server's mic_feed); whether it played.
  bool play_into_mic(const std::filesystem::path& wav);

  // Writes a screenshot into the capture folder as voxquill-e2e-<name>.png (nothing when there is none).
  void save(const std::string& name, const std::optional<platform::RgbaImage>& shot);
  std::string debug_log();
  // The program's viewable windows and the end of its debug log, for a failure's message.
  std::string frames_seen();
  std::string entry_text();

  TempHome home_;
  TempDir work_;
  TestHttpServer server_;
  std::unique_ptr<PageSession> session_;
  TextFixtureProcess fixture_;

 private:
  _XDisplay* xt_ = nullptr;
};

}  // namespace testing_support
