// Calls from the settings layer into subsystems that are installed later by the application shell: the
// hot-key refreshes, the tray refresh, the main window's visibility and which local text model is loaded.
// The shell fills a `Hooks` record once at start-up; until a hook is installed its call does what the
// running process can honestly do without that subsystem: a refresh does nothing (there is no listener or
// tray to bring in line), the main window counts as absent and no local text model counts as loaded.
//
// Thread rules: the installed record is guarded by its own mutex, held only to copy a hook; the hook runs
// after that mutex is released, on the caller's thread. Hooks keep their own locking rules: the hot-key
// refreshes take the settings lock themselves, so they must not be called while it is held; the loaded-model
// query only takes a read lock and may run under the settings lock.
#pragma once

#include <functional>
#include <optional>

#include "base/app/app_handle.hpp"
#include "base/llm_variant/llm_variant.hpp"

namespace services {

// What the lookup of the main window (label "main") found.
enum class WindowVisibility {
  Absent,   // the window was never created
  Visible,  // it is shown
  Hidden,   // it exists but is not shown
  Unknown,  // its visibility could not be read
};

struct Hooks {
  // Re-reads the hold, toggle, send, pasteLast and undoRewrite bindings for the event tap.
  std::function<void()> refresh_input_hotkey;
  // Re-reads the translate binding for the event tap.
  std::function<void()> refresh_translate_hotkey;
  // Posts the rebuild of the tray icon and menu to the main thread; does not wait for it.
  std::function<void(const app::AppHandle&)> refresh_tray_menu;
  // Looks up the main window and reads whether it is visible.
  std::function<WindowVisibility(const app::AppHandle&)> main_window_visibility;
  // The local text model variant loaded at this moment, if any (under the model's read lock).
  std::function<std::optional<llm_variant::LlmVariant>()> loaded_local_variant;
};

// Replaces the installed hooks (the shell installs them once at start-up; tests install recorders).
void install_hooks(Hooks hooks);

// The calls, each a no-op (or the documented answer) while its hook is not installed.
void refresh_input_hotkey();
void refresh_translate_hotkey();
void refresh_tray_menu(const app::AppHandle& handle);
WindowVisibility main_window_visibility(const app::AppHandle& handle);
std::optional<llm_variant::LlmVariant> loaded_local_variant();

}  // namespace services
