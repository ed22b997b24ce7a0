// The bodies of the notice card's commands (`notice_show`, `notice_hide`, `notice_cue`, `notice_open`), the
// main window's (`hide_main_window`, `open_settings_section`, `open_session_detail`, `get_modes`) and the
// cached application icons behind `get_app_icon`.
//
// Icons: an identifier of 1 to 128 bytes of ASCII letters, digits, ".", "-" and "_", not starting with ".",
// names the file `app-icons/<id>.png` of the data folder. A file that is there is answered as it is; else
// the folder is made and the icon writer installed by the shell (the native bridge, which the back end
// cannot call itself) writes it at 48 × 48. A writer's failure leaves the debug line
// "APP-ICON <id> failed code=<code>"; every failure answers null.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/commands/commands.hpp"

namespace commands {

inline constexpr int32_t APP_ICON_SIZE = 48;

// Writes the icon of `bundle_id` as a PNG file at `path`, `size` pixels square; 0 when written.
using AppIconWriter = std::function<int32_t(const char* bundle_id, const char* path, int32_t size)>;
void install_app_icon_writer(AppIconWriter writer);

// Whether `bundle_id` may name a cached icon file.
bool is_icon_id(std::string_view bundle_id);
// The PNG bytes of `bundle_id`'s icon from the cache, written first when missing; nothing on any failure.
std::optional<std::vector<uint8_t>> cached_app_icon(const app::AppHandle* handle,
                                                    const std::string& bundle_id);

void add_notice_commands(CommandTable& table);
void add_main_window_commands(CommandTable& table);

}  // namespace commands
