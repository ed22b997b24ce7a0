// The tray icon and its menu: created once at start-up (`setup_tray`), rebuilt after every settings save and
// after the offline switch (`refresh_tray_menu`, installed as the services hook of that name), and the
// handlers of the menu and of the icon.
//
// The menu's actions are handed in (`TrayActions`), so that the shell supplies what lives above this module
// (quitting, the main window) and tests supply recorders: "quit", "settings", "offline-mode",
// "feature-dictation" and "feature-translate" each call their action; other ids do nothing. `process_actions`
// fills the three that live below the shell: the offline switch (settings::toggle_offline_mode), dictation
// (stop when busy, else start, and the main window when the start is refused) and live translation.
//
// A click on the icon, or its menu opening (desktops that report no clicks), stores the time in TRAY_CLICK_AT
// (ms since the Unix epoch, 0 before it). When the desktop has no tray host, one debug line says so (and how
// to quit without the menu); nothing fails.
//
// Thread rules: `setup_tray` once, at start-up. `refresh_tray_menu` from any thread: it only posts the
// rebuild to the tray's queue (the main queue), which reads the settings and replaces image and menu there;
// a failure of that rebuild is ignored and the old menu stays. The handlers run on the thread the platform
// delivers tray events on (the GTK main thread).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "application/tray/tray_menu.hpp"
#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/services/services.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/tray_icon.hpp"
#include "voxquill/result.hpp"

namespace tray {

// When the tray icon was last clicked (ms since the Unix epoch); 0 until then.
extern std::atomic<std::uint64_t> TRAY_CLICK_AT;

inline constexpr std::string_view NO_TRAY_HOST_LINE =
    "TRAY no tray host on this desktop (no StatusNotifierWatcher on the session bus): the icon and its menu "
    "are not shown; quit with Ctrl+C or SIGTERM";

struct TrayActions {
  std::function<void()> quit;
  std::function<void()> open_settings;
  std::function<void()> toggle_offline;
  std::function<void()> feature_dictation;
  std::function<void()> feature_translate;
};

struct TrayEnv {
  platform::TrayIcon& icon;
  runtime::SerialQueue& queue;  // where rebuilds run
  runtime::Clock& clock;        // the click stamps
  paths::EnvLookup env;         // LANG and LC_ALL
  TrayActions actions;
  std::function<void(std::string_view)> debug_line;  // the debug log
};

// The process's environment: the platform's tray, the main queue, the real clock, the process environment,
// the debug log, and these actions.
TrayEnv process_tray_env(platform::TrayIcon& icon, TrayActions actions);

// The offline switch, dictation and live translation as the tray's actions; `show_main_window` is what a
// refused dictation start shows (nothing while there is none).
TrayActions process_actions(const app::AppHandle* handle, state::SharedRuntimeState runtime,
                            std::function<void()> show_main_window);

// The "feature-dictation" action: stop when the status is listening, processing or stopping; otherwise start,
// and call `show_main_window` when the start is refused (its message is not shown).
void toggle_dictation(const app::AppHandle* handle, const state::SharedRuntimeState& runtime,
                      const std::function<void()>& show_main_window);

// Builds the menu from the settings, creates the icon and keeps the tray for `refresh_tray_menu`. Errors:
// the icon could not be created (start-up ends), or a tray exists already.
vq::Result<void> setup_tray(TrayEnv env);

// Posts the rebuild; nothing when no tray was set up.
void refresh_tray_menu();

// Fills the services hook `refresh_tray_menu`.
void fill_tray_hooks(services::Hooks& hooks);

}  // namespace tray
