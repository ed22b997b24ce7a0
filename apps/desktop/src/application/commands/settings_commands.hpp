// The commands through which the front end reads and replaces the settings record as a whole
// (`get_settings`, `save_settings`) and reads and sets the audio settings in effect (`get_config`,
// `set_config`), and `apply_general_settings`, which brings the two general settings that live outside the
// application (start at login, Dock icon) in line with the record.
//
// `save_settings` validates the shortcuts first (a refusal changes nothing), then sets the runtime audio
// settings, replaces the stored record (keeping the window geometry, view mode and glossary that other code
// owns) and writes settings.json, then refreshes the hot keys, applies the general settings and asks for a
// tray refresh. A write that fails is answered with its error after those steps: the new settings are in
// effect for this run, but the user learns that they were not kept.
//
// Thread rules: the runtime lock and the settings lock are taken one after the other, never together, and
// the settings lock is released before the hot-key refreshes (which take it themselves). `save_settings` runs
// everything on the caller's thread (the tray refresh is only posted); `save_settings_on` runs the record's
// replacement, the file write with its syncs and the steps after it on a worker, and returns to its caller
// once the worker holds the settings lock: a settings change the caller makes afterwards comes after this
// one, and the write still ends before the lock is released.
#pragma once

#include <functional>

#include "base/app/app_handle.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/user_settings.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/platform.hpp"
#include "voxquill/result.hpp"

namespace settings {

// What the commands reach besides their arguments.
struct CommandEnv {
  SettingsHolder& holder;         // the settings record (USER_SETTINGS)
  state::SharedRuntime& runtime;  // the runtime state with the audio settings in effect
  const app::AppHandle* handle;   // nothing before start-up stored it
  platform::Platform* platform;   // nothing before start-up installed it
};

// The process's environment: USER_SETTINGS, the given runtime state, the stored APP_HANDLE and the
// installed platform.
CommandEnv process_env(state::SharedRuntime& runtime);

// Nothing before the application handle is stored. Otherwise: enables or disables the login item (a failure
// is printed to standard error as "Warning: failed to update launch-at-login: <error>" and the rest still
// runs); then, only when the main window exists and is visible, sets the activation policy (accessory when
// the Dock icon is hidden, regular otherwise) and activates the application.
void apply_general_settings(const GeneralSettings& general, const app::AppHandle* handle,
                            platform::Platform* platform);
void apply_general_settings(const GeneralSettings& general);

// A copy of the stored record (the defaults when nothing is stored yet).
UserSettings get_settings(SettingsHolder& holder);

// See the header comment. Errors: the shortcut validation's message (nothing changed), or the failed write.
vq::Result<void> save_settings(const CommandEnv& env, UserSettings incoming);

// `save_settings` with the replacement and everything after it on `worker` (which runs a job, on one thread
// at a time, in the order given); `done` hears the result there. The shortcut check and the runtime audio
// settings stay on the calling thread; a refusal calls `done` before it returns.
using Worker = std::function<void(std::function<void()>)>;
void save_settings_on(const CommandEnv& env, UserSettings incoming, const Worker& worker,
                      std::function<void(vq::Result<void>)> done);

// The process's settings writer: one thread of its own, so that a slow disk holds neither the window thread
// nor a worker of the shared pool.
Worker settings_writer();

// A copy of the runtime audio settings.
AppConfig get_config(state::SharedRuntime& runtime);

// Sets the runtime audio settings, logs "Config updated" (sent as `voxquill://log` when the handle is
// stored), then sets the stored `audio` section and writes settings.json. Error: the failed write.
vq::Result<void> set_config(const CommandEnv& env, const AppConfig& config);

// `set_config` with the stored section's change and its write on `worker`, as `save_settings_on` does.
void set_config_on(const CommandEnv& env, const AppConfig& config, const Worker& worker,
                   std::function<void(vq::Result<void>)> done);

// The event that tells the windows about a new engine mode; its payload is the mode's name.
inline constexpr std::string_view PROVIDER_MODE_EVENT = "voxquill://provider-mode";

// The tray's "Offline mode" switch: under the settings lock, online becomes offline and offline becomes
// online (custom stays custom), and the record is written before the lock is released (a failed write is
// logged). Unless the mode was custom, the tray is then refreshed and `voxquill://provider-mode` is sent with
// the new mode ("online" or "offline"). Nothing else of the new mode is applied here. Returns the mode in
// effect afterwards.
EngineMode toggle_offline_mode(SettingsHolder& holder, const app::AppHandle* handle);
EngineMode toggle_offline_mode();

}  // namespace settings
