#include "application/shell/flow_wiring.hpp"

#include "application/main_window/main_window.hpp"
#include "application/tray/tray.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/learning/hooks.hpp"
#include "dictation/undo_rewrite/hooks.hpp"
#include "input/hotkey/bindings.hpp"
#include "platform/platform.hpp"
#include "polish/local_llm/engine.hpp"
#include "translation/translate/session.hpp"

namespace shell {

services::Hooks process_service_hooks() {
  services::Hooks hooks;
  hotkey::fill_binding_hooks(hooks);
  tray::fill_tray_hooks(hooks);
  hooks.loaded_local_variant = [] { return local_llm::loaded_variant(); };
  hooks.main_window_visibility = [](const app::AppHandle&) {
    platform::Platform* p = platform::current();
    return p ? main_window::visibility(p->desktop_shell()) : services::WindowVisibility::Absent;
  };
  return hooks;
}

dictation_pipeline::FlowHooks process_flow_hooks() {
  dictation_pipeline::FlowHooks hooks;
  dictation_pipeline::fill_control_hooks(hooks);
  learning::fill_learning_hooks(hooks);
  undo_rewrite::fill_undo_hooks(hooks);
  hooks.translate_toggle = translate::toggle_session;
  hooks.translate_stop = translate::stop_session;
  return hooks;
}

void install_process_hooks() {
  services::install_hooks(process_service_hooks());
  dictation_pipeline::install_flow_hooks(process_flow_hooks());
  dictation_flow::install_dictation_flow();
}

}  // namespace shell
