#include "dictation/undo_rewrite/hooks.hpp"

#include "dictation/undo_rewrite/undo.hpp"

namespace undo_rewrite {

void fill_undo_hooks(dictation_pipeline::FlowHooks& hooks) {
  hooks.undo_rewrite = [](const app::AppHandle* handle, const state::SharedRuntimeState& state) {
    undo_rewrite(handle, state);
  };
}

}  // namespace undo_rewrite
