// The calls that the settings layer, the hot keys and the paste machinery make into subsystems installed
// later, filled with the real implementations: the services hooks (the hot-key refreshes, the tray refresh,
// the loaded text model) and the dictation flow's hooks (the dictation control's entries; the
// live-translation toggle and stop).
// Thread rules: start-up installs both records once, on the main thread, before the hot keys start.
#pragma once

#include <string_view>

#include "base/services/services.hpp"
#include "input/flow_hooks/flow_hooks.hpp"

namespace shell {

services::Hooks process_service_hooks();
dictation_pipeline::FlowHooks process_flow_hooks();

// Installs both records and the dictation flow itself (recording session, final stage, closing step).
void install_process_hooks();

}  // namespace shell
