// The screenshot comparison of the end-to-end tests: text that renders a pixel or a shade apart still
// matches its reference, a change a reader would see does not, and masked areas are not compared.
#include <gtest/gtest.h>

#include "screenshot_compare.hpp"

namespace {

using testing_support::compare_images;
using testing_support::ScreenshotTolerance;

platform::RgbaImage ground(uint32_t w, uint32_t h) {
  platform::RgbaImage img{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 255)};
  return img;
}

void fill(platform::RgbaImage& img, int x0, int y0, int w, int h, uint8_t grey) {
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(size_t(y) * img.width + x) * 4 + c] = grey;
}

// A "glyph": a thin dark stroke with a grey edge, as antialiased text has.
platform::RgbaImage stroke_at(int x) {
  auto img = ground(100, 40);
  fill(img, x, 10, 2, 20, 20);
  fill(img, x + 2, 10, 1, 20, 150);
  return img;
}

TEST(ScreenshotCompareTest, TellsRenderingNoiseFromVisibleChanges) {
  const auto reference = stroke_at(40);
  struct Case {
    const char* what;
    platform::RgbaImage shot;
    ScreenshotTolerance tolerance;
    bool matches;
  };
  auto shade = reference;
  for (size_t i = 0; i < shade.pixels.size(); i += 4)
    shade.pixels[i] = uint8_t(std::max(0, shade.pixels[i] - 20));
  auto block = reference;
  fill(block, 70, 5, 10, 10, 0);
  ScreenshotTolerance masked;
  masked.masks = {{65, 0, 20, 20}};
  const std::vector<Case> cases = {
      {"the same image", reference, {}, true},
      {"the stroke a pixel to the right", stroke_at(41), {}, true},
      {"every pixel a shade apart", shade, {}, true},
      {"the stroke three pixels away", stroke_at(43), {}, false},
      {"a new dark block", block, {}, false},
      {"a new dark block under a mask", block, masked, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto d = compare_images(c.shot, reference, c.tolerance);
    ASSERT_TRUE(d.same_size);
    EXPECT_EQ(double(d.off) <= c.tolerance.max_off * double(d.counted), c.matches) << d.off << " off";
  }
}

TEST(ScreenshotCompareTest, ImagesOfAnotherSizeNeverMatch) {
  EXPECT_FALSE(compare_images(ground(100, 40), ground(100, 41), {}).same_size);
  EXPECT_FALSE(compare_images(ground(40, 100), ground(100, 40), {}).same_size);
}

}  // namespace
