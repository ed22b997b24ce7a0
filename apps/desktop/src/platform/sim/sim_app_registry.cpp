#include "platform/sim/sim_app_registry.hpp"

namespace platform {
namespace {

// Nearest-neighbour scaling to px × px.
RgbaImage scaled(const RgbaImage& src, uint32_t px) {
  RgbaImage out{px, px, std::vector<uint8_t>(size_t{px} * px * 4)};
  for (uint32_t y = 0; y < px; ++y) {
    const uint32_t sy = static_cast<uint32_t>(uint64_t{y} * src.height / px);
    for (uint32_t x = 0; x < px; ++x) {
      const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * src.width / px);
      const size_t from = (size_t{sy} * src.width + sx) * 4;
      const size_t to = (size_t{y} * px + x) * 4;
      for (int c = 0; c < 4; ++c) out.pixels[to + c] = src.pixels[from + c];
    }
  }
  return out;
}

}  // namespace

void SimAppRegistry::add(const std::string& bundle_id, std::optional<RgbaImage> icon) {
  std::lock_guard g(mutex_);
  apps_[bundle_id] = std::move(icon);
}

void SimAppRegistry::remove(const std::string& bundle_id) {
  std::lock_guard g(mutex_);
  apps_.erase(bundle_id);
}

void SimAppRegistry::fail_bitmaps(bool fail) {
  std::lock_guard g(mutex_);
  fail_bitmaps_ = fail;
}

size_t SimAppRegistry::lookups() const {
  std::lock_guard g(mutex_);
  return lookups_;
}

RgbaImage SimAppRegistry::generic_icon() {
  RgbaImage img{1, 1, {128, 128, 128, 255}};
  return img;
}

vq::Result<RgbaImage> SimAppRegistry::do_icon(const std::string& bundle_id, uint32_t px) {
  std::lock_guard g(mutex_);
  ++lookups_;
  auto it = apps_.find(bundle_id);
  if (it == apps_.end()) return vq::fail(vq::ErrorKind::not_found, "no application " + bundle_id);
  if (fail_bitmaps_) return vq::fail(vq::ErrorKind::internal, "the simulated bitmap failed");
  const RgbaImage& src = it->second ? *it->second : generic_icon();
  if (src.width == 0 || src.height == 0 || src.pixels.size() != size_t{src.width} * src.height * 4) {
    return vq::fail(vq::ErrorKind::internal, "the planted icon is not a whole RGBA image");
  }
  return scaled(src, px);
}

}  // namespace platform
