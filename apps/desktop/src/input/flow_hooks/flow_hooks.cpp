#include "input/flow_hooks/flow_hooks.hpp"

#include <utility>

#include "base/runtime/hook_slot.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"

#include "input/flow_hooks/flags.hpp"

namespace dictation_pipeline {
namespace {

runtime::HookSlot<FlowHooks> g_hooks;

// A copy of one hook, taken under the slot's mutex so that the call itself runs without it.
template <class F>
F hook(F FlowHooks::*member) {
  return g_hooks.get(member);
}

}  // namespace

void install_flow_hooks(FlowHooks hooks) { g_hooks.install(std::move(hooks)); }

void reset_flow_hooks_for_tests() { g_hooks.reset(); }

bool prewarm_input_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                             uint64_t overlay_delay_ms) {
  auto f = hook(&FlowHooks::prewarm_input_recording);
  return f ? f(handle, state, overlay_delay_ms) : false;
}

void prewarm_cancel() {
  if (auto f = hook(&FlowHooks::prewarm_cancel)) f();
}

void stop_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                    std::optional<uint64_t> send) {
  if (auto f = hook(&FlowHooks::stop_recording)) f(state, handle, send);
}

void cancel_active_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                             const std::string& reason) {
  if (auto f = hook(&FlowHooks::cancel_active_recording)) f(state, handle, reason);
}

void paste_last(const state::SharedRuntimeState& state) {
  if (auto f = hook(&FlowHooks::paste_last)) f(state);
}

void undo_rewrite(const app::AppHandle* handle, const state::SharedRuntimeState& state) {
  if (auto f = hook(&FlowHooks::undo_rewrite)) f(handle, state);
}

void show_overlay_hint(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                       const std::string& hint) {
  if (auto f = hook(&FlowHooks::show_overlay_hint)) f(handle, state, hint);
}

void translate_stop() {
  if (auto f = hook(&FlowHooks::translate_stop)) f();
}

}  // namespace dictation_pipeline

namespace learning {

void watch_paste(const app::AppHandle* handle, int32_t pid, dictation_pipeline::FieldElement field,
                 const std::string& text, bool learning_enabled, const state::SharedRuntimeState& state) {
  const uint64_t generation = advance_newest_paste();
  if (!learning_enabled) return;
  if (auto f = dictation_pipeline::hook(&dictation_pipeline::FlowHooks::start_learning_watch)) {
    f(handle, pid, std::move(field), text, generation, state);
  }
}

}  // namespace learning

namespace translate {

void toggle(const app::AppHandle* handle, const state::SharedRuntimeState& state) {
  if (auto f = dictation_pipeline::hook(&dictation_pipeline::FlowHooks::translate_toggle)) f(handle, state);
}

}  // namespace translate
