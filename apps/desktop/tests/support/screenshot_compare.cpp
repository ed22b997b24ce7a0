#include "screenshot_compare.hpp"

#include <cstdlib>
#include <cstring>

#include "mpris_player.hpp"  // eventually
#include "png_file.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

bool masked(const std::vector<platform::Rect>& masks, int x, int y) {
  for (const auto& m : masks) {
    if (x >= m.x && y >= m.y && x < m.x + m.width && y < m.y + m.height) return true;
  }
  return false;
}

bool close(const uint8_t* a, const uint8_t* b, int tolerance) {
  for (int c = 0; c < 4; ++c) {
    if (std::abs(int(a[c]) - int(b[c])) > tolerance) return false;
  }
  return true;
}

using testing_support::capture_dir;

}  // namespace

ImageDifference compare_images(const platform::RgbaImage& shot, const platform::RgbaImage& reference,
                               const ScreenshotTolerance& t) {
  ImageDifference d;
  d.same_size = shot.width == reference.width && shot.height == reference.height &&
                shot.pixels.size() == size_t(shot.width) * shot.height * 4 &&
                reference.pixels.size() == shot.pixels.size();
  if (!d.same_size) return d;
  const int w = int(shot.width);
  const int h = int(shot.height);
  d.map = shot;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* out = &d.map.pixels[(size_t(y) * w + x) * 4];
      if (masked(t.masks, x, y)) continue;
      ++d.counted;
      const uint8_t* p = &shot.pixels[(size_t(y) * w + x) * 4];
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy) {
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int rx = x + dx;
          const int ry = y + dy;
          if (rx < 0 || ry < 0 || rx >= w || ry >= h) continue;
          near = close(p, &reference.pixels[(size_t(ry) * w + rx) * 4], t.tolerance);
        }
      }
      if (near) {
        for (int c = 0; c < 3; ++c) out[c] = uint8_t(out[c] / 3);
        out[3] = 255;
      } else {
        ++d.off;
        out[0] = 255;
        out[1] = 0;
        out[2] = 0;
        out[3] = 255;
      }
    }
  }
  return d;
}

fs::path screenshot_dir() {
  const char* d = std::getenv("VOXQUILL_SCREENSHOTS");
  return d ? fs::path(d) : fs::path();
}

testing::AssertionResult matches_screenshot(const platform::RgbaImage& shot, const std::string& name,
                                            const ScreenshotTolerance& t) {
  const fs::path reference_file = screenshot_dir() / (name + ".png");
  const char* update = std::getenv("VOXQUILL_UPDATE_SCREENSHOTS");
  if (update && std::strcmp(update, "1") == 0) {
    fs::create_directories(reference_file.parent_path());
    if (!write_png_rgba(reference_file, shot))
      return testing::AssertionFailure() << "cannot write " << reference_file;
    return testing::AssertionSuccess() << "rewrote " << reference_file;
  }
  const fs::path shot_file = capture_dir() / (name + ".png");
  write_png_rgba(shot_file, shot);
  const auto reference = read_png_rgba(reference_file);
  if (!reference)
    return testing::AssertionFailure()
           << "no reference " << reference_file << " (the shot is in " << shot_file
           << "; `cmake --build build --target update_screenshots` writes it)";
  const ImageDifference d = compare_images(shot, *reference, t);
  if (!d.same_size)
    return testing::AssertionFailure()
           << name << ": the shot is " << shot.width << "x" << shot.height << ", the reference "
           << reference->width << "x" << reference->height << " (shot in " << shot_file << ")";
  if (double(d.off) > t.max_off * double(d.counted)) {
    const fs::path diff_file = capture_dir() / (name + ".diff.png");
    write_png_rgba(diff_file, d.map);
    return testing::AssertionFailure()
           << name << ": " << d.off << " of " << d.counted << " pixels differ from the reference (shot "
           << shot_file << ", difference " << diff_file << ")";
  }
  return testing::AssertionSuccess();
}

testing::AssertionResult comes_to_match_screenshot(
    const std::function<std::optional<platform::RgbaImage>()>& capture, const std::string& name,
    std::chrono::milliseconds limit, const ScreenshotTolerance& t) {
  const char* update = std::getenv("VOXQUILL_UPDATE_SCREENSHOTS");
  const bool updating = update && std::strcmp(update, "1") == 0;
  const auto reference = read_png_rgba(screenshot_dir() / (name + ".png"));
  std::optional<platform::RgbaImage> shot, previous;
  int same = 0;  // captures in a row equal to the one before (one every 20 ms or more)
  eventually(
      [&] {
        previous = std::move(shot);
        shot = capture();
        if (!shot) return false;
        same = previous && previous->pixels == shot->pixels ? same + 1 : 0;
        if (updating) return same >= 25;
        if (!reference) return true;
        const ImageDifference d = compare_images(*shot, *reference, t);
        return d.same_size && double(d.off) <= t.max_off * double(d.counted);
      },
      limit);
  if (!shot) return testing::AssertionFailure() << name << ": nothing was captured";
  return matches_screenshot(*shot, name, t);
}

}  // namespace testing_support
