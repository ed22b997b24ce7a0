// Application icons behind `pl_app_icon_write`: the platform's app registry renders the icon as RGBA, it
// is encoded as PNG (libpng) and written atomically over whatever file was there. Result codes: 0 written,
// 1 no application for the identifier (a null or unsafe identifier included: it is refused before any
// lookup), 2 the bitmap could not be made, 3 PNG encoding failed, 4 writing the file failed (a null path
// included). Nothing is logged.
// Thread rules: any thread; each call draws into a bitmap of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/app_registry.hpp"

namespace native {

// The PNG file of `image`, or nothing when it cannot be encoded.
std::optional<std::string> encode_png(const platform::RgbaImage& image);

int32_t write_app_icon(platform::AppRegistry* registry, const char* bundle_id, const char* out_path,
                       int32_t size);

}  // namespace native
