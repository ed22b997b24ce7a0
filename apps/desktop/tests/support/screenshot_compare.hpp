// Screenshots against the PNG files committed under tests/data/screenshots. Two images match when every
// pixel outside the masks lies within `tolerance` (per channel) of the reference pixel at the same place or
// of one of its eight neighbours, apart from at most `max_off` of the pixels: so glyph edges that moved by
// a pixel or rendered a shade apart still match, while a moved block, a missing text or another colour does
// not. Masks cover what changes from run to run (clocks, dates).
//
// With VOXQUILL_UPDATE_SCREENSHOTS=1 the check writes the shot as the new reference and passes (the CMake
// target update_screenshots runs the end-to-end tests so); CI never sets it. A failed check leaves the shot
// and a difference image (red where pixels are off) in VOXQUILL_CAPTURE_DIR or the temp folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.hpp"
#include "platform/desktop_shell.hpp"

namespace testing_support {

struct ScreenshotTolerance {
  int tolerance = 40;      // per channel, 0 to 255
  double max_off = 0.002;  // the share of pixels that may be off
  std::vector<platform::Rect> masks;
};

struct ImageDifference {
  bool same_size = false;
  size_t off = 0;           // pixels off, outside the masks
  size_t counted = 0;       // pixels compared
  platform::RgbaImage map;  // the shot dimmed, the off pixels red
};

ImageDifference compare_images(const platform::RgbaImage& shot, const platform::RgbaImage& reference,
                               const ScreenshotTolerance& t);

// The folder of the committed references (VOXQUILL_SCREENSHOTS).
std::filesystem::path screenshot_dir();

// Compares `shot` with screenshot_dir() / (name + ".png"), or rewrites it in update mode.
testing::AssertionResult matches_screenshot(const platform::RgbaImage& shot, const std::string& name,
                                            const ScreenshotTolerance& t = {});

// The same for a screen that shows a new state a few frames after the page took it (a compositor's copy
// trails the page): `capture` is taken until a shot matches, for at most `limit` of real time, and the
// last shot is judged. In update mode the shot is written once the screen held still for half a second.
testing::AssertionResult comes_to_match_screenshot(
    const std::function<std::optional<platform::RgbaImage>()>& capture, const std::string& name,
    std::chrono::milliseconds limit, const ScreenshotTolerance& t = {});

}  // namespace testing_support
