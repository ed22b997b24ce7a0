#include "application/shell/single_instance.hpp"

#include <chrono>
#include <optional>

#include "application/main_window/main_window.hpp"
#include "application/tray/tray.hpp"
#include "base/app/app_handle.hpp"
#include "base/file_io/file_io.hpp"
#include "base/logging/logging.hpp"
#include "persist/settings/settings_access.hpp"

namespace shell {

bool later_launch_shows_main_window(runtime::SystemTime now, std::uint64_t tray_click_at_ms) {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
  if (since_epoch.count() < 0) return false;
  const auto now_ms = static_cast<std::uint64_t>(since_epoch.count());
  const std::uint64_t since_click = now_ms > tray_click_at_ms ? now_ms - tray_click_at_ms : 0;
  return since_click >= 1000;
}

FolderLock lock_data_folder(const std::filesystem::path& data_dir) {
  // Held open until the process ends: the kernel lets the lock go with the process, also a killed one.
  static std::optional<file_io::unique_fd> held;
  if (held) return FolderLock::Held;
  auto lock = file_io::lock_file_exclusive(data_dir / INSTANCE_LOCK_FILE);
  if (lock) {
    held = std::move(*lock);
    return FolderLock::Held;
  }
  if (lock.error().kind() == vq::ErrorKind::unavailable) return FolderLock::Taken;
  logging::error("no one-instance lock in the data folder: " + lock.error().message());
  return FolderLock::Unavailable;
}

void on_later_launch(platform::Platform& p, runtime::Clock& clock) {
  if (!later_launch_shows_main_window(clock.system_now(), tray::TRAY_CLICK_AT.load())) {
    logging::info("launched again just after a tray click: the main window stays as it is");
    return;
  }
  logging::info("launched again: showing the main window");
  main_window::show_main_window(
      {&p.desktop_shell(), &p.app_presence(), &settings::USER_SETTINGS, app::app_handle()});
}

}  // namespace shell
