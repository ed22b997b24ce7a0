// Installation of learning from the user's edits and of paste-last into the flow hooks that start-up
// assembles.
#pragma once

#include "input/flow_hooks/flow_hooks.hpp"

namespace learning {

// Fills `hooks.paste_last` with the re-paste of the last dictation (`paste_last::paste_last`) and
// `hooks.start_learning_watch` with the watch thread of a confirmed paste (`learning::start_watch`).
void fill_learning_hooks(dictation_pipeline::FlowHooks& hooks);

}  // namespace learning
