#include "platform/app_registry.hpp"

#include <algorithm>

namespace platform {

uint32_t app_icon_pixels(int32_t size) {
  return static_cast<uint32_t>(std::clamp<int64_t>(size, APP_ICON_MIN_PX, APP_ICON_MAX_PX));
}

bool is_safe_bundle_id(std::string_view bundle_id) {
  if (bundle_id.empty() || bundle_id.front() == '.') return false;
  return std::all_of(bundle_id.begin(), bundle_id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

vq::Result<RgbaImage> AppRegistry::icon(std::string_view bundle_id, int32_t size) {
  if (!is_safe_bundle_id(bundle_id)) {
    return vq::fail(vq::ErrorKind::not_found, "no application can have the identifier given");
  }
  const uint32_t px = app_icon_pixels(size);
  auto img = do_icon(std::string(bundle_id), px);
  if (!img) return img;
  if (img->width != px || img->height != px || img->pixels.size() != size_t{px} * px * 4) {
    return vq::fail(vq::ErrorKind::internal, "the icon bitmap has the wrong size");
  }
  return img;
}

}  // namespace platform
