// What the main window shows on a composited X server (xcompmgr, openbox): the fixture's colour blocks in
// their places, and the screen below where the window is not: outside its rounded corners, and through the
// part of the page that is transparent. Captures are read from the root window and kept as PNG files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"
#include "webdriver.hpp"
#include "x_capture.hpp"

namespace {

using testing_support::capture_screen;
using testing_support::rgb_at;

constexpr std::uint32_t GROUND = 0x204080;

using testing_support::capture_dir;

TEST(WebCaptureTest, BlocksInPlaceAndTheScreenOutsideTheCorners) {
  ASSERT_TRUE(testing_support::eventually(testing_support::compositor_running)) << "xcompmgr did not start";
  const platform::Rect screen{0, 0, 1280, 800};
  const auto before = capture_screen(screen);
  ASSERT_TRUE(before);

  const char* binary = std::getenv("VOXQUILL_WEB_FIXTURE");
  ASSERT_NE(binary, nullptr);
  testing_support::WebDriverSession session(binary, {{"VOXQUILL_PLATFORM", "linux"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.switch_to_view(""));

  // The window maps, then its page paints: wait for the red block where the page puts it.
  const auto [painted, frame, shot] = testing_support::painted_window(
      "Voxquill", screen,
      [](const platform::RgbaImage& s, platform::Rect f) {
        return rgb_at(s, f.x + 90, f.y + 90) == 0xFF0000;
      },
      std::chrono::seconds(10));
  if (shot) testing_support::write_png_rgba(capture_dir() / "voxquill-main-window.png", *shot);
  ASSERT_TRUE(painted) << "capture in " << (capture_dir() / "voxquill-main-window.png");
  ASSERT_EQ(frame->width, 780);
  ASSERT_EQ(frame->height, 680);

  const int x = frame->x;
  const int y = frame->y;
  const int w = frame->width;
  const int h = frame->height;
  struct Probe {
    const char* what;
    int px, py;
    bool below;            // the screen below shows
    std::uint32_t colour;  // else this colour
  };
  const std::vector<Probe> probes = {
      {"red block", x + 90, y + 90, false, 0xFF0000},
      {"green block", x + 210, y + 90, false, 0x00FF00},
      {"blue block", x + 330, y + 90, false, 0x0000FF},
      {"ground", x + 500, y + 300, false, GROUND},
      {"ground by the top-left corner", x + 16, y + 2, false, GROUND},
      {"top-left corner", x, y, true, 0},
      {"top-right corner", x + w - 1, y, true, 0},
      {"bottom-left corner", x, y + h - 1, true, 0},
      {"bottom-right corner", x + w - 1, y + h - 1, true, 0},
      {"inside the corner's curve", x + 2, y + 2, true, 0},
      {"the transparent part of the page", x + w - 60, y + h - 60, true, 0},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    const std::uint32_t seen = rgb_at(*shot, p.px, p.py);
    if (p.below) {
      EXPECT_EQ(seen, rgb_at(*before, p.px, p.py));
      EXPECT_NE(seen, GROUND);
    } else {
      EXPECT_EQ(seen, p.colour);
    }
  }
}

}  // namespace
