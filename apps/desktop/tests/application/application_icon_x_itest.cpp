// The program's own icon reaches the window manager: a normal start of the real program gives its main
// window our drawn icon as _NET_WM_ICON (GTK's default icon), exactly as drawn.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "application/shell/app_icon.hpp"
#include "mpris_player.hpp"
#include "png_file.hpp"
#include "test_support.hpp"
#include "voxquill_process.hpp"
#include "x_capture.hpp"

namespace {

TEST(ApplicationIconTest, TheMainWindowCarriesOurIconForTheWindowManager) {
  testing_support::TempDir home;
  std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"VOXQUILL_PLATFORM", "linux"}};
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PATH"})
    if (const char* v = std::getenv(name)) env[name] = v;
  testing_support::VoxquillProcess program(env, home / "output.log");
  ASSERT_TRUE(program.started());
  std::vector<platform::RgbaImage> icons;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        icons = testing_support::window_icons("Voxquill");
        return !icons.empty();
      },
      std::chrono::seconds(30)))
      << program.output();
  const platform::AppIconImage drawn = shell::application_icon();
  const platform::RgbaImage* ours = nullptr;
  for (const auto& icon : icons)
    if (static_cast<int>(icon.width) == drawn.width && static_cast<int>(icon.height) == drawn.height)
      ours = &icon;
  ASSERT_NE(ours, nullptr) << icons.size() << " icons, none " << drawn.width << " px";
  EXPECT_EQ(ours->pixels, drawn.rgba);
  if (const char* dir = std::getenv("VOXQUILL_CAPTURE_DIR"))
    testing_support::write_png_rgba(std::filesystem::path(dir) / "voxquill-application-icon.png", *ours);
  // The bubble is white and its corners let the desktop through.
  const auto at = [&](int x, int y) { return &ours->pixels[(static_cast<size_t>(y) * ours->width + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(drawn.width / 2, drawn.height / 4)[0], 255);
  EXPECT_EQ(program.terminate(), 0) << program.output();
}

}  // namespace
