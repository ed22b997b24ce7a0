#include "app_icon.hpp"

#include <png.h>

#include "base/file_io/file_io.hpp"
#include "platform/platform.hpp"
#include "voxquill_native.h"

namespace native {

std::optional<std::string> encode_png(const platform::RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.pixels.size() != size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  const png_int_32 stride = static_cast<png_int_32>(image.width * 4);
  if (!png_image_write_to_memory(&png, nullptr, &bytes, 0, image.pixels.data(), stride, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  std::string out(bytes, '\0');
  const bool ok =
      png_image_write_to_memory(&png, out.data(), &bytes, 0, image.pixels.data(), stride, nullptr) != 0;
  png_image_free(&png);
  if (!ok) return std::nullopt;
  out.resize(bytes);
  return out;
}

int32_t write_app_icon(platform::AppRegistry* registry, const char* bundle_id, const char* out_path,
                       int32_t size) {
  if (!bundle_id || !registry) return 1;
  auto image = registry->icon(bundle_id, size);
  if (!image) return image.error().kind() == vq::ErrorKind::not_found ? 1 : 2;
  auto png = encode_png(*image);
  if (!png) return 3;
  if (!out_path || !*out_path) return 4;
  return file_io::write_file_atomic(out_path, *png, 0644) ? 0 : 4;
}

}  // namespace native

extern "C" int32_t pl_app_icon_write(const char* bundle_id, const char* out_path, int32_t size) {
  platform::Platform* p = platform::current();
  return native::write_app_icon(p ? &p->app_registry() : nullptr, bundle_id, out_path, size);
}
