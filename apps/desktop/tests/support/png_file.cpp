#include "png_file.hpp"

#include <cstdlib>

#include <png.h>

namespace testing_support {

std::optional<platform::RgbaImage> read_png_rgba(const std::filesystem::path& file) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, file.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  platform::RgbaImage img{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return img;
}

std::optional<platform::RgbaImage> decode_png_rgba(const std::string& bytes) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  png.format = PNG_FORMAT_RGBA;
  platform::RgbaImage img{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return img;
}

bool write_png_rgba(const std::filesystem::path& file, const platform::RgbaImage& image) {
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) return false;
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, file.c_str(), 0, image.pixels.data(), 0, nullptr) != 0;
}

std::filesystem::path capture_dir() {
  const char* d = std::getenv("VOXQUILL_CAPTURE_DIR");
  return d ? std::filesystem::path(d) : std::filesystem::temp_directory_path();
}

}  // namespace testing_support
