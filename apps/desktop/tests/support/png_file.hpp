// Reading PNG files back in tests (libpng's simplified API): the image as 8-bit RGBA.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/app_registry.hpp"

namespace testing_support {

std::optional<platform::RgbaImage> read_png_rgba(const std::filesystem::path& file);

}  // namespace testing_support
