// One running instance per user session and per data folder. The first launch registers the program on the
// session bus; a later launch hands itself to the running instance (which brings the main window up) and
// ends with status 0. The running instance also holds a lock in its data folder (`flock` on a file of its
// own), so that a later launch that cannot hand over (the first one hangs and does not answer the bus, or
// there is no session bus) ends with an error instead of writing the same files beside it.
// Thread rules: `on_later_launch` runs on the desktop's loop thread; `lock_data_folder` on start-up's
// thread; the rest are pure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/runtime/clock.hpp"
#include "platform/platform.hpp"

namespace shell {

inline constexpr std::string_view APP_ID = "net.moorfen.voxquill";
inline constexpr std::string_view INSTANCE_LOCK_FILE = "instance.lock";

enum class FolderLock {
  Held,        // this process holds it until it ends
  Taken,       // another process holds it: an instance runs with this data folder
  Unavailable  // it could not be taken (logged); start-up goes on without it
};

// Takes the lock of `data_dir` (which exists) for the rest of the process's life.
FolderLock lock_data_folder(const std::filesystem::path& data_dir);

// Whether a later launch brings the main window up. Not within 1000 ms of the tray's last click (the menu
// opening, in ms since 1970): the tray's own actions answer that click. Never while the clock reads before
// 1970, where no difference means anything.
bool later_launch_shows_main_window(runtime::SystemTime now, std::uint64_t tray_click_at_ms);

// The running instance's answer to a later launch: the rule above against the tray's click, then the main
// window shown.
void on_later_launch(platform::Platform& p, runtime::Clock& clock);

}  // namespace shell
