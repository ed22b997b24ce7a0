// APP_HANDLE: the set-once handle of the running application. The start-up hook stores it before anything
// else; until then no application data path exists, so reads yield defaults and writes do nothing. Code that
// needs the folder takes a `const AppHandle*` explicitly; `app_handle()` is the thin global wrapper.
// Thread rules: stored once, on the main thread at start-up; read from any thread afterwards (a stored
// handle never changes).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace app {

class EventEmitter;  // app/events.hpp

struct AppHandle {
  // The resolved application data folder (nothing when it could not be resolved).
  std::optional<std::filesystem::path> data_dir;
  // The folder of the application's resources (nothing when unknown).
  std::optional<std::filesystem::path> resource_dir;
  // Sends events to the windows (nothing while there are none).
  std::shared_ptr<EventEmitter> emitter = nullptr;
};

// Stores the handle. The first store wins; later calls return false and change nothing.
bool set_app_handle(AppHandle handle);
// The stored handle, or nullptr before start-up stored it.
const AppHandle* app_handle();

}  // namespace app
