// The one way a transcript is rewritten by a language model. `polish_transcript` reads which text model the
// settings choose for polishing, runs the local model or a cloud chat model under a time limit, keeps or
// refuses the model's output through the text core's homophone reconciliation and output gate, and always
// finishes the chosen text with the rule polish. Nothing fails: every path answers a `RewriteResult` whose
// outcome says what happened. The dictation flow calls it with the prompts of `dictation_polish_config`;
// live translation calls `polish_readable_transcript`, which uses the correction-only prompts.
//
// Threads: every call blocks its caller (run it on a worker of the blocking pool, never on the main thread)
// and keeps no state between calls. The local rewrite runs on a worker of its own; when the time limit
// expires the wait is given up, never the rewrite: it goes on holding the local model until it finishes,
// and its result is dropped. The cloud request runs on the calling thread and is cancelled when its limit
// expires. Settings are read once per call, outside the settings lock's holders (never call these while
// holding it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/clock.hpp"
#include "polish/agent/cloud_polish.hpp"
#include "polish/agent/prompts.hpp"
#include "polish/agent/rewrite_result.hpp"
#include "voxquill/lexicon.hpp"

namespace agent {

// How many whole seconds a local rewrite may take without a deadline: 8 per sentence chunk (`chunks`,
// counted at the dictation gate level only, else 1) plus 1 per 5 characters, between 12 and 45.
std::chrono::seconds local_time_limit(size_t chunks, size_t characters);

// Rewrites `text`. `deadline` (on the environment's clock) bounds the whole rewrite; without one the cloud
// call gets 5 s and the local rewrite `local_time_limit`. Outcomes:
//   blank text                                  -> "" with model "none", Success, nothing read
//   polishing model "off" or unknown             -> Disabled
//   local model not ready                        -> ModelNotReady, no rewrite started
//   local model gone before the start, error     -> ModelFailed
//   local or cloud output refused by the gate    -> GateRejected, with the diagnostics
//   local limit expired, a block done and the
//     reconciled partial text admitted           -> Success with the partial text
//   local limit expired otherwise                -> Timeout
//   cloud cases                                  -> as cloud_polish_result
// The text is the rule polish of the candidate (the model's output when it was accepted, else `text`).
RewriteResult polish_transcript(std::string cloud_prompt, std::string local_prompt,
                                std::optional<runtime::TimePoint> deadline, std::string_view text,
                                uint8_t gate_level, const PolishEnv& env = {});

// The correction-only rewrite of a live-translation row: the local model is loaded first when it is the
// polishing model, then `polish_transcript` with the correction prompts, no deadline and gate level 1. The
// caller bounds it with a limit of its own; a load still running then goes on in the background.
RewriteResult polish_readable_transcript(std::string_view text, const PolishEnv& env = {});

// Loads the local variant `id` on the blocking pool and waits for it, ignoring the outcome (a failed load
// is in the model state). Returns at once while no application handle is stored.
void ensure_local_variant_loaded(std::string_view id, const PolishEnv& env = {});

}  // namespace agent
