// Application icons on Linux: desktop entries and a hicolor icon in a test folder placed first in
// XDG_DATA_DIRS (the system's folders after it, for the generic icon), read through GIO and the GTK icon
// theme, written as PNG through `pl_app_icon_write` and read back with libpng. Runs inside a private session
// bus with a home folder of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "app_icon.hpp"
#include "application/commands/window_commands.hpp"
#include "application/commands/window_commands_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "png_file.hpp"
#include "test_support.hpp"
#include "voxquill_native.h"

namespace {

namespace fs = std::filesystem;
using platform::RgbaImage;
using testing_support::TempDir;

TempDir* data = nullptr;

RgbaImage solid(uint32_t px, std::array<uint8_t, 4> rgba) {
  RgbaImage img{px, px, {}};
  for (size_t i = 0; i < size_t{px} * px; ++i) img.pixels.insert(img.pixels.end(), rgba.begin(), rgba.end());
  return img;
}

std::array<uint8_t, 4> centre(const RgbaImage& img) {
  const size_t i = (size_t{img.height / 2} * img.width + img.width / 2) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

void entry(const fs::path& file, const std::string& icon_line) {
  fs::create_directories(file.parent_path());
  testing_support::write_file(
      file, "[Desktop Entry]\nType=Application\nName=Fixture\nExec=/bin/true\n" + icon_line + "\n");
}

class AppIconLinuxTest : public ::testing::Test {
 protected:
  // GLib reads XDG_DATA_DIRS once, on its first use, so the folder is made before any test runs.
  static void SetUpTestSuite() {
    data = new TempDir;
    const fs::path root = data->path();
    entry(root / "applications/org.voxquill.Fixture.desktop", "Icon=voxquill-fixture");
    entry(root / "applications/org.voxquill.NoIcon.desktop", "");
    entry(root / "applications/org.voxquill.Missing.desktop", "Icon=voxquill-no-such-icon");
    // What a lookup by path leaving the applications folder would find.
    entry(root / "x.desktop", "Icon=voxquill-fixture");
    const fs::path icons = root / "icons/hicolor/48x48/apps";
    fs::create_directories(icons);
    testing_support::write_file(icons / "voxquill-fixture.png",
                                *native::encode_png(solid(48, {200, 30, 40, 255})));
    const char* system = std::getenv("XDG_DATA_DIRS");
    const std::string rest = system && *system ? system : "/usr/local/share:/usr/share";
    setenv("XDG_DATA_DIRS", (root.string() + ":" + rest).c_str(), 1);
    ASSERT_TRUE(platform::install(platform::make_linux_platform()));
  }
  static void TearDownTestSuite() {
    delete data;
    data = nullptr;
  }

  TempDir out;
};

TEST_F(AppIconLinuxTest, TheThemeIconIsScaledToTheSizeAskedFor) {
  struct Case {
    int32_t size;
    uint32_t px;
  } cases[] = {{0, 16}, {8, 16}, {48, 48}, {100, 100}, {1024, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const fs::path file = out / ("fixture-" + std::to_string(c.size) + ".png");
    ASSERT_EQ(pl_app_icon_write("org.voxquill.Fixture", file.c_str(), c.size), 0);
    auto img = testing_support::read_png_rgba(file);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, c.px);
    EXPECT_EQ(img->height, c.px);
    const auto [r, g, b, a] = centre(*img);
    EXPECT_NEAR(r, 200, 2);
    EXPECT_NEAR(g, 30, 2);
    EXPECT_NEAR(b, 40, 2);
    EXPECT_EQ(a, 255);
  }
}

TEST_F(AppIconLinuxTest, EntriesWithoutAThemeIconGetTheGenericApplicationIcon) {
  for (const char* id : {"org.voxquill.NoIcon", "org.voxquill.Missing"}) {
    SCOPED_TRACE(id);
    const fs::path file = out / (std::string(id) + ".png");
    ASSERT_EQ(pl_app_icon_write(id, file.c_str(), 48), 0);
    auto img = testing_support::read_png_rgba(file);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 48u);
    // Not our fixture's colour, and not an empty square.
    EXPECT_NE(centre(*img), (std::array<uint8_t, 4>{200, 30, 40, 255}));
    size_t opaque = 0;
    for (size_t i = 3; i < img->pixels.size(); i += 4) opaque += img->pixels[i] > 0;
    EXPECT_GT(opaque, 48u * 48u / 4);
  }
}

TEST_F(AppIconLinuxTest, FailuresAnswerTheirCodesAndWriteNothing) {
  struct Case {
    const char* id;
    fs::path file;
    int32_t code;
  } cases[] = {
      {"org.voxquill.Unknown", out / "unknown.png", 1},
      {"../x", out / "escape.png", 1},
      {"org.voxquill.Fixture", out / "no-folder" / "icon.png", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(pl_app_icon_write(c.id, c.file.c_str(), 48), c.code);
    EXPECT_FALSE(fs::exists(c.file));
  }
  EXPECT_EQ(pl_app_icon_write(nullptr, (out / "null.png").c_str(), 48), 1);
  EXPECT_EQ(pl_app_icon_write("org.voxquill.Fixture", nullptr, 48), 4);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), {}), 0);
}

// The icon theme is GTK's and lives on the main loop's thread: lookups from many threads at once are each
// served there, one after the other, and all come out right.
TEST_F(AppIconLinuxTest, LookupsFromManyThreadsAtOnceAreServedOnTheMainLoop) {
  std::vector<std::future<int32_t>> calls;
  for (int i = 0; i < 6; ++i) {
    const fs::path file = out / ("thread-" + std::to_string(i) + ".png");
    calls.push_back(std::async(std::launch::async, [file, i] {
      return pl_app_icon_write(i % 2 ? "org.voxquill.Fixture" : "org.voxquill.NoIcon", file.c_str(), 32 + i);
    }));
  }
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(calls[i].get(), 0);
    auto img = testing_support::read_png_rgba(out / ("thread-" + std::to_string(i) + ".png"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, static_cast<uint32_t>(32 + i));
    if (i % 2) {
      EXPECT_EQ(centre(*img), (std::array<uint8_t, 4>{200, 30, 40, 255}));
    }
  }
}

// `get_app_icon`'s cache in front of the bridge, as start-up wires it.
TEST_F(AppIconLinuxTest, TheCacheIsWrittenOnceAt48PixelsAndThenReadAsItIs) {
  testing_support::ScopedAppHandle app;
  commands::install_app_icon_writer(pl_app_icon_write);
  const fs::path file = app.file("app-icons") / "org.voxquill.Fixture.png";
  auto first = commands::cached_app_icon(app.handle(), "org.voxquill.Fixture");
  ASSERT_TRUE(first);
  auto img = testing_support::read_png_rgba(file);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 48u);
  EXPECT_EQ(img->height, 48u);
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(*first,
            std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  // A file in the cache is answered as it stands, never drawn again.
  testing_support::write_file(file, "kept");
  EXPECT_EQ(commands::cached_app_icon(app.handle(), "org.voxquill.Fixture"),
            (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
  // The bridge knows no such application: null, and nothing in the cache.
  EXPECT_EQ(commands::cached_app_icon(app.handle(), "org.voxquill.Unknown"), std::nullopt);
  EXPECT_FALSE(fs::exists(app.file("app-icons") / "org.voxquill.Unknown.png"));
  commands::reset_app_icon_writer_for_tests();
}

}  // namespace
