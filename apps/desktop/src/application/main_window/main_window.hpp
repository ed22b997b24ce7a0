// The main window (label "main") as the rest of the program opens and closes it, and the small queries
// beside it. Showing the window also gives the application its task-bar entry (unless the user chose
// `general.hideDockIcon`); hiding it unmaps the window and removes the entry again.
//
// The presence role keeps the wish (regular or accessory) and the pending activation; the window layer
// installed here turns them into what X has: the main window's skip-taskbar hint, and a present with the X
// server's time for a pending activation (a focus request without a real time stamp is what a window
// manager's focus-stealing prevention refuses). Until the shell installs its layer the wish is applied
// as asked and the window is shown with the focus.
//
// Thread rules: the operations run on the main thread (the command surface's synchronous commands, the
// tray); the desktop and presence roles serialise themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "base/services/services.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/app_presence.hpp"
#include "platform/desktop_shell.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace main_window {

inline constexpr std::string_view LABEL = "main";
inline constexpr std::string_view NAVIGATE_SETTINGS_EVENT = "voxquill://navigate-settings";
inline constexpr std::string_view OPEN_SESSION_EVENT = "voxquill://open-session";

// What the window layer reads of the presence role and calls beside it.
struct WindowLayer {
  // The policy the presence role keeps (nothing installed: the one just asked for).
  std::function<platform::ActivationPolicy()> policy;
  // Takes a pending activation (nothing installed: every show takes the focus).
  std::function<bool()> take_activation;
  // Hides the live-translation window.
  std::function<void()> hide_translate_window;
};
void install_window_layer(WindowLayer layer);

// What the operations work on.
struct Env {
  platform::DesktopShell* desktop = nullptr;
  platform::AppPresence* presence = nullptr;
  settings::SettingsHolder* settings = &settings::USER_SETTINGS;
  const app::AppHandle* app = nullptr;
};

// Without a window "main" nothing happens. Otherwise: the policy from `general.hideDockIcon`, an
// activation, the window shown, its task-bar hint and the focus.
void show_main_window(const Env& env);
// Hides (unmaps) the window; a failure answers the desktop's text and leaves the policy. Then the policy
// becomes accessory and the task-bar entry goes.
vq::Result<void> hide_main_window(const Env& env);
// Shows the window and sends `voxquill://navigate-settings` with the section (unchecked) to every window.
void open_settings_section(const Env& env, const std::string& section);
// Shows the window, sends `voxquill://open-session` with the id to every window, hides the translation
// window.
void open_session_detail(const Env& env, const std::string& id);

// Brings the main window in line with what the presence role holds now (after a settings change made it
// accessory or regular while the window is shown): the task-bar hint, and a present for a pending
// activation. Without an installed layer, or without a window "main", nothing happens.
void apply_presence(platform::DesktopShell& desktop);

// The two modes, input first: {kind, name, outputTarget, triggerType}.
vq::json::Value modes();

// The main window's visibility as the settings layer asks for it.
services::WindowVisibility visibility(platform::DesktopShell& desktop);

}  // namespace main_window
