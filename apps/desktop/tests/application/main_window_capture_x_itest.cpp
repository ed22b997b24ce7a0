// The main window of a normal start (no WebDriver, no --automation) on a composited X server with a window
// manager (xcompmgr, openbox): the screen below shows outside its rounded corners and through the part of
// the page that is transparent. The captures read the root window, which holds what the compositor drew
// (tools that read each window's own pixels, such as `xwd`, show a transparent window black instead).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "test_support.hpp"
#include "voxquill_process.hpp"
#include "x_capture.hpp"

namespace {

using testing_support::capture_screen;
using testing_support::rgb_at;

constexpr std::uint32_t GROUND = 0x204080;

using testing_support::capture_dir;

std::map<std::string, std::string> session_env(const std::filesystem::path& home) {
  std::map<std::string, std::string> env{{"HOME", home.string()}, {"VOXQUILL_PLATFORM", "linux"}};
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PATH"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

TEST(MainWindowCaptureTest, ANormalStartShowsTheScreenOutsideTheCornersAndThroughTheTransparentPage) {
  ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
  const platform::Rect screen{0, 0, 1280, 800};
  const auto before = capture_screen(screen);
  ASSERT_TRUE(before);

  const char* fixture = std::getenv("VOXQUILL_WEB_FIXTURE");
  ASSERT_NE(fixture, nullptr);
  setenv("VOXQUILL_BIN", fixture, 1);  // the process below starts the fixture build, as a user would
  testing_support::TempDir home;
  testing_support::VoxquillProcess program(session_env(home.path()), home / "output.log");
  ASSERT_TRUE(program.started());

  const auto [painted, frame, shot] = testing_support::painted_window(
      "Voxquill", screen,
      [](const platform::RgbaImage& s, platform::Rect f) {
        return rgb_at(s, f.x + 90, f.y + 90) == 0xFF0000 && rgb_at(s, f.x + 500, f.y + 300) == GROUND;
      },
      std::chrono::seconds(15));
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-main-window-normal-start.png", *shot);
  ASSERT_TRUE(painted) << program.output();
  ASSERT_EQ(frame->width, 780);
  ASSERT_EQ(frame->height, 680);

  const int x = frame->x;
  const int y = frame->y;
  const int w = frame->width;
  const int h = frame->height;
  struct Probe {
    const char* what;
    int px, py;
    bool below;  // the screen below shows, else the page's ground
  };
  const std::vector<Probe> probes = {
      {"the page's ground", x + 500, y + 300, false},
      {"top-left corner", x, y, true},
      {"top-right corner", x + w - 1, y, true},
      {"bottom-left corner", x, y + h - 1, true},
      {"bottom-right corner", x + w - 1, y + h - 1, true},
      {"inside the corner's curve", x + 2, y + 2, true},
      {"the transparent part of the page", x + w - 60, y + h - 60, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const std::uint32_t seen = rgb_at(*shot, p.px, p.py);
    if (p.below) {
      EXPECT_EQ(seen, rgb_at(*before, p.px, p.py));
      EXPECT_NE(seen, 0u) << "black where the screen below should show";
    } else {
      EXPECT_EQ(seen, GROUND);
    }
  }
}

}  // namespace
