// The application's own icon, drawn in the program (no image file to lose): a rounded square in the
// product's blue with a white speech bubble holding three dots. Window managers and task bars show it for
// every window of ours.
#pragma once

#include "platform/app_presence.hpp"

namespace shell {

inline constexpr int APP_ICON_SIZE = 256;

// The icon at `size` × `size` pixels (at least 16).
platform::AppIconImage application_icon(int size = APP_ICON_SIZE);

}  // namespace shell
