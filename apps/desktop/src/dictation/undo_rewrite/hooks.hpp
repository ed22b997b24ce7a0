// Installation of the undo-rewrite key's action into the flow hooks that start-up assembles.
#pragma once

#include "input/flow_hooks/flow_hooks.hpp"

namespace undo_rewrite {

// Fills `hooks.undo_rewrite` with the swap of the last rewritten insertion (`undo_rewrite::undo_rewrite`).
void fill_undo_hooks(dictation_pipeline::FlowHooks& hooks);

}  // namespace undo_rewrite
