#include "dictation/learning/hooks.hpp"

#include "dictation/learning/watch.hpp"
#include "dictation/paste_last/paste_last.hpp"

namespace learning {

void fill_learning_hooks(dictation_pipeline::FlowHooks& hooks) {
  hooks.paste_last = [](const state::SharedRuntimeState& state) { paste_last::paste_last(state); };
  hooks.start_learning_watch = [](const app::AppHandle* app, int32_t pid,
                                  dictation_pipeline::FieldElement field, const std::string& text,
                                  uint64_t generation, const state::SharedRuntimeState& state) {
    start_watch(app, state, pid, std::move(field), text, generation);
  };
}

}  // namespace learning
