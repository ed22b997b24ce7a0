// The application-registry role: the installed applications by bundle identifier, and each one's icon as a
// square RGBA bitmap (8 bits per sample, straight alpha, rows top to bottom) for the history rows.
// Backends:
//   linux — the bundle identifier is a desktop-file id: its GIO desktop entry, its icon from the GTK icon
//           theme (the generic application icon when the entry names none or the theme lacks it), scaled
//           to the requested square with GdkPixbuf's best filter.
//   sim   — a registry of RGBA images planted by the test, scaled by nearest neighbour; bitmaps can be made
//           to fail.
// The shared rules live here: an identifier that could steer a lookup outside the registry (anything but
// ASCII letters, digits, ".", "_" and "-", empty, or starting with ".") is refused before the backend is
// asked, and the size is clamped to 16…512 pixels.
//
// Thread rules: every call may come from any thread; the backends serialise what they must.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/result.hpp"

namespace platform {

inline constexpr uint32_t APP_ICON_MIN_PX = 16;
inline constexpr uint32_t APP_ICON_MAX_PX = 512;

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;  // width × height × 4 bytes: R, G, B, A
};

// The pixel size of an icon asked for at `size`: min(max(size, 16), 512).
uint32_t app_icon_pixels(int32_t size);
// Whether `bundle_id` may name an application at all.
bool is_safe_bundle_id(std::string_view bundle_id);

class AppRegistry {
 public:
  virtual ~AppRegistry() = default;
  // The icon of the application `bundle_id`, px × px with px = app_icon_pixels(size). Fails with kind
  // not_found when no application is known for the identifier (refused ones included); any other failure
  // means the bitmap could not be made.
  vq::Result<RgbaImage> icon(std::string_view bundle_id, int32_t size);

 protected:
  // `bundle_id` is safe and `px` within range; answers px × px pixels.
  virtual vq::Result<RgbaImage> do_icon(const std::string& bundle_id, uint32_t px) = 0;
};

}  // namespace platform
