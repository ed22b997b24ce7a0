// The simulated application registry: the test plants applications with an RGBA icon of any size (or none:
// the generic icon, a grey square), makes bitmaps fail, and reads how many lookups reached the registry.
// Thread rules: every member may be called from any thread (one lock).
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/app_registry.hpp"

namespace platform {

class SimAppRegistry final : public AppRegistry {
 public:
  // An application; without an image it shows the generic icon.
  void add(const std::string& bundle_id, std::optional<RgbaImage> icon = std::nullopt);
  void remove(const std::string& bundle_id);
  void fail_bitmaps(bool fail);
  size_t lookups() const;

  // The icon of applications that have none of their own.
  static RgbaImage generic_icon();

 protected:
  vq::Result<RgbaImage> do_icon(const std::string& bundle_id, uint32_t px) override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<RgbaImage>> apps_;
  bool fail_bitmaps_ = false;
  size_t lookups_ = 0;
};

}  // namespace platform
