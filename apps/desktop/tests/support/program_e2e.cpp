#include "program_e2e.hpp"

#include <cstdlib>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace testing_support {

using namespace std::chrono_literals;
using vq::json::Value;

std::optional<platform::Rect> notice_frame() {
  for (const platform::Rect& f : viewable_frames("Voxquill"))
    if (f.width == 320 && f.x >= 0 && f.y >= 0) return f;
  return std::nullopt;
}

void ProgramE2E::SetUp() {
  ASSERT_TRUE(std::getenv("DISPLAY")) << "run inside the X session wrapper";
  ASSERT_TRUE(eventually(compositor_running)) << "xcompmgr did not start";
  xt_ = XOpenDisplay(nullptr);
  ASSERT_NE(xt_, nullptr);
  ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
}

void ProgramE2E::TearDown() {
  server_.stop();
  session_.reset();
  if (xt_) XCloseDisplay(xt_);
  xt_ = nullptr;
}

void ProgramE2E::serve_dictation(const std::string& heard, const std::string& polished) {
  const std::string delta = "data: {\"choices\":[{\"delta\":{\"content\":\"" + polished + "\"}}]}\n\n";
  for (const char* path : {"/v1/chat/completions", "/openai/v1/chat/completions"})
    server_.on("POST", path,
               TestHttpServer::Reply::events({{delta, nullptr}, {"data: [DONE]\n\n", nullptr}}));
  for (const char* path : {"/v1/audio/transcriptions", "/openai/v1/audio/transcriptions"})
    server_.on("POST", path, TestHttpServer::Reply::json(200, "{\"text\":\"" + heard + "\"}"));
}

void ProgramE2E::launch(const std::map<std::string, std::string>& env) {
  session_ = std::make_unique<PageSession>(home_, env);
  ASSERT_TRUE(session_->ok()) << session_->error();
  ASSERT_TRUE(session_->open("main"));
}

void ProgramE2E::listen_on(const std::string& page, const char* listen, const Value& args) {
  ASSERT_TRUE(session_->open(page));
  auto listening = session_->client().execute_async(listen, args);
  ASSERT_TRUE(listening && *listening == true)
      << (listening ? listening->dump() : listening.error().message());
  ASSERT_EQ(fixture_.ask("focus entry"), "ok");
  // A pointer over a window would hover it (and show a button's tooltip).
  move_pointer(10, 790);
}

Value ProgramE2E::page_value(const char* script) {
  auto r = session_->client().execute(script);
  return r ? *r : Value();
}

bool ProgramE2E::heard_status(const Value& seen, const std::string& status) {
  if (!seen.is_object()) return false;
  for (const auto& v : seen["status"])
    if (v == status) return true;
  return false;
}

void ProgramE2E::key(unsigned long keysym, bool down) {
  XTestFakeKeyEvent(xt_, XKeysymToKeycode(xt_, keysym), down, CurrentTime);
  XSync(xt_, False);
}

void ProgramE2E::tap(unsigned long keysym) {
  key(keysym, true);
  key(keysym, false);
}

void ProgramE2E::move_pointer(int x, int y) {
  XTestFakeMotionEvent(xt_, -1, x, y, CurrentTime);
  XSync(xt_, False);
}

void ProgramE2E::click(int x, int y) {
  move_pointer(x, y);
  EXPECT_TRUE(eventually([&] {
    auto r = session_->client().execute("return document.querySelector(':hover') !== null;");
    return r && *r == true;
  }));
  XTestFakeButtonEvent(xt_, 1, True, CurrentTime);
  XTestFakeButtonEvent(xt_, 1, False, CurrentTime);
  XSync(xt_, False);
}

std::filesystem::path ProgramE2E::tone() {
  const std::filesystem::path low = work_.path() / "low.wav", high = work_.path() / "high.wav",
                              out = work_.path() / "tone.wav";
  EXPECT_TRUE(shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() + " synth 0.5 sine 300 vol 0.27"));
  EXPECT_TRUE(
      shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() + " synth 0.5 sine 3000 vol 0.27"));
  EXPECT_TRUE(
      shell_ok("sox -q -D " + low.string() + " " + high.string() + " " + out.string() + " pad 0.2 0.8"));
  return out;
}

bool ProgramE2E::hold_until(const std::function<bool()>& listening) {
  key(XK_Control_R, true);
  const bool came = eventually(listening, 15s);
  if (!came) key(XK_Control_R, false);
  return came;
}

bool ProgramE2E::play_into_mic(const std::filesystem::path& wav) {
  return shell_ok("paplay --device=mic_feed " + wav.string());
}

void ProgramE2E::save(const std::string& name, const std::optional<platform::RgbaImage>& shot) {
  if (shot) write_png_rgba(capture_dir() / ("voxquill-e2e-" + name + ".png"), *shot);
}

std::string ProgramE2E::debug_log() { return read_file(home_.data() / "translate-debug.log"); }

std::string ProgramE2E::frames_seen() {
  std::string out = "windows:";
  for (const platform::Rect& f : viewable_frames("Voxquill"))
    out += " " + std::to_string(f.width) + "x" + std::to_string(f.height) + "@" + std::to_string(f.x) + "," +
           std::to_string(f.y);
  const std::string log = debug_log();
  return out + "\n" + log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
}

std::string ProgramE2E::entry_text() { return fixture_text(fixture_.ask("get entry")); }

}  // namespace testing_support
