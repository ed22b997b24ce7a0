// PNG files in tests (libpng's simplified API): reading one back as 8-bit RGBA, and writing a capture.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/app_registry.hpp"

namespace testing_support {

std::optional<platform::RgbaImage> read_png_rgba(const std::filesystem::path& file);
// The same from PNG bytes held in memory (a WebDriver screenshot).
std::optional<platform::RgbaImage> decode_png_rgba(const std::string& bytes);
// Writes the image as an 8-bit RGBA PNG; false when it cannot.
bool write_png_rgba(const std::filesystem::path& file, const platform::RgbaImage& image);
// Where the tests' screen captures go: VOXQUILL_CAPTURE_DIR, else the temporary folder.
std::filesystem::path capture_dir();

}  // namespace testing_support
