#include "application/shell/flow_wiring.hpp"

#include "application/tray/tray.hpp"
#include "base/logging/dbg_log.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/learning/hooks.hpp"
#include "dictation/undo_rewrite/hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "polish/local_llm/engine.hpp"

namespace shell {

services::Hooks process_service_hooks() {
  services::Hooks hooks;
  hotkey::fill_binding_hooks(hooks);
  tray::fill_tray_hooks(hooks);
  hooks.loaded_local_variant = [] { return local_llm::loaded_variant(); };
  return hooks;
}

dictation_pipeline::FlowHooks process_flow_hooks() {
  dictation_pipeline::FlowHooks hooks;
  dictation_pipeline::fill_control_hooks(hooks);
  learning::fill_learning_hooks(hooks);
  undo_rewrite::fill_undo_hooks(hooks);
  hooks.translate_toggle = [](const app::AppHandle*, const state::SharedRuntimeState&) {
    logging::dbg_log(TRANSLATE_TOGGLE_LINE);
  };
  hooks.translate_stop = [] { logging::dbg_log(TRANSLATE_STOP_LINE); };
  return hooks;
}

void install_process_hooks() {
  services::install_hooks(process_service_hooks());
  dictation_pipeline::install_flow_hooks(process_flow_hooks());
  dictation_flow::install_dictation_flow();
}

}  // namespace shell
