// One running instance per user session. The first launch registers the program on the session bus; a later
// launch hands itself to the running instance (which brings the main window up) and ends with status 0.
// Thread rules: `on_later_launch` runs on the desktop's loop thread; the rest are pure.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "platform/platform.hpp"

namespace shell {

inline constexpr std::string_view APP_ID = "net.moorfen.voxquill";

// Whether a later launch brings the main window up. Not within 1000 ms of the tray's last click (the menu
// opening, in ms since 1970): the tray's own actions answer that click. Never while the clock reads before
// 1970, where no difference means anything.
bool later_launch_shows_main_window(runtime::SystemTime now, std::uint64_t tray_click_at_ms);

// The running instance's answer to a later launch: the rule above against the tray's click, then the main
// window shown.
void on_later_launch(platform::Platform& p, runtime::Clock& clock);

}  // namespace shell
