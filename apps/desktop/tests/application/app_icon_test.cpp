// Application icons on the simulated registry: the bridge's result codes, the pixel sizes read back from
// the PNG file, the identifier check made before any lookup, and the registry's own scaling.
#include <gtest/gtest.h>

#include <filesystem>

#include "app_icon.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "png_file.hpp"
#include "test_support.hpp"
#include "voxquill_native.h"

namespace {

using platform::RgbaImage;
using testing_support::TempDir;

// A 2 × 2 icon: red, green / blue, white (opaque), so scaling shows which quarter landed where.
RgbaImage quarters() { return {2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 128}}; }

std::array<uint8_t, 4> pixel(const RgbaImage& img, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * img.width + x) * 4;
  return {img.pixels[i], img.pixels[i + 1], img.pixels[i + 2], img.pixels[i + 3]};
}

class AppIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reg().add("org.example.Editor", quarters());
    reg().add("org.example.Plain");
  }
  platform::SimAppRegistry& reg() { return sim.sim_app_registry(); }
  int32_t write(const char* id, const std::filesystem::path& out, int32_t size) {
    return native::write_app_icon(&reg(), id, out.c_str(), size);
  }

  platform::SimPlatform sim;
  TempDir dir;
};

TEST_F(AppIconTest, SizesAreClampedAndTheFileHoldsTheScaledIcon) {
  struct Case {
    int32_t size;
    uint32_t px;
  } cases[] = {{0, 16}, {8, 16}, {-3, 16}, {16, 16}, {48, 48}, {512, 512}, {1024, 512}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const auto out = dir / ("icon" + std::to_string(c.size) + ".png");
    ASSERT_EQ(write("org.example.Editor", out, c.size), 0);
    auto img = testing_support::read_png_rgba(out);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, c.px);
    EXPECT_EQ(img->height, c.px);
    const uint32_t last = c.px - 1;
    EXPECT_EQ(pixel(*img, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(*img, last, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(*img, 0, last), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    // Alpha is kept straight, not multiplied into the colour.
    EXPECT_EQ(pixel(*img, last, last), (std::array<uint8_t, 4>{255, 255, 255, 128}));
  }
}

TEST_F(AppIconTest, AnApplicationWithoutAnIconOfItsOwnGetsTheGenericOne) {
  const auto out = dir / "plain.png";
  ASSERT_EQ(write("org.example.Plain", out, 48), 0);
  auto img = testing_support::read_png_rgba(out);
  ASSERT_TRUE(img);
  EXPECT_EQ(pixel(*img, 20, 30), (std::array<uint8_t, 4>{128, 128, 128, 255}));
}

TEST_F(AppIconTest, IdentifiersThatCouldSteerTheLookupAreRefusedBeforeIt) {
  reg().add("..");  // planted under names that only an unchecked lookup could reach
  reg().add("a/b");
  for (const char* id : {"", ".", "..", "../x", ".hidden", "a/b", "a b", "org.example.Editor\n",
                         "caf\xc3\xa9", "x;rm", "~user"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(write(id, dir / "refused.png", 48), 1);
  }
  EXPECT_EQ(write(nullptr, dir / "refused.png", 48), 1);
  EXPECT_EQ(reg().lookups(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "refused.png"));
  // Letters, digits, ".", "_" and "-" pass, a dot inside included.
  reg().add("A-b_9.x");
  EXPECT_EQ(write("A-b_9.x", dir / "ok.png", 16), 0);
  EXPECT_EQ(reg().lookups(), 1u);
}

TEST_F(AppIconTest, EachFailureHasItsCodeAndLeavesNoFile) {
  EXPECT_EQ(write("org.example.Unknown", dir / "unknown.png", 48), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "unknown.png"));
  EXPECT_EQ(write("org.example.Editor", dir / "no-such-folder" / "x.png", 48), 4);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  EXPECT_EQ(native::write_app_icon(&reg(), "org.example.Editor", nullptr, 48), 4);
  EXPECT_EQ(native::write_app_icon(&reg(), "org.example.Editor", "", 48), 4);
  reg().fail_bitmaps(true);
  EXPECT_EQ(write("org.example.Editor", dir / "nobitmap.png", 48), 2);
  EXPECT_FALSE(std::filesystem::exists(dir / "nobitmap.png"));
  // A planted image that is not whole is a bitmap failure too, not a crash.
  reg().fail_bitmaps(false);
  reg().add("org.example.Torn", RgbaImage{4, 4, std::vector<uint8_t>(10)});
  EXPECT_EQ(write("org.example.Torn", dir / "torn.png", 48), 2);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST_F(AppIconTest, AnExistingFileIsReplacedWhole) {
  const auto out = dir / "icon.png";
  testing_support::write_file(out, std::string(100000, 'x'));
  ASSERT_EQ(write("org.example.Editor", out, 16), 0);
  auto img = testing_support::read_png_rgba(out);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 16u);
  EXPECT_LT(std::filesystem::file_size(out), 100000u);
}

TEST(AppIconEntryTest, TheEntryPointUsesTheInstalledPlatform) {
  TempDir dir;
  const auto out = dir / "e.png";
  // Before a platform is installed no application is known.
  EXPECT_EQ(pl_app_icon_write("org.example.Editor", out.c_str(), 48), 1);
  auto sim = platform::make_sim_platform();
  sim->sim_app_registry().add("org.example.Editor", quarters());
  ASSERT_TRUE(platform::install(std::move(sim)));
  EXPECT_EQ(pl_app_icon_write("org.example.Editor", out.c_str(), 1024), 0);
  auto img = testing_support::read_png_rgba(out);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 512u);
  platform::reset_current_for_tests();
}

TEST(PngEncodeTest, NothingForAnImageThatIsNotWhole) {
  EXPECT_FALSE(native::encode_png(RgbaImage{}));
  EXPECT_FALSE(native::encode_png(RgbaImage{3, 3, std::vector<uint8_t>(35)}));
  auto png = native::encode_png(RgbaImage{1, 1, {1, 2, 3, 4}});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->substr(1, 3), "PNG");
}

}  // namespace
