// The result of every model rewrite of a transcript. A rewrite never surfaces an error: it always yields a
// text, and `outcome` tells the caller what happened. Built by the polish orchestration (polish.hpp) and the
// cloud polish (cloud_polish.hpp), handed to the dictation flow and live translation by value.
//
// Thread rules: plain values and pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "voxquill/homophone.hpp"

namespace agent {

// Declared in this order; the front end knows them by `outcome_name`.
enum class RewriteOutcome { Success, Timeout, ModelNotReady, GateRejected, ModelFailed, Disabled };

// "success", "timeout", "model-not-ready", "gate-rejected", "model-failed", "disabled".
std::string_view outcome_name(RewriteOutcome outcome);

struct RewriteResult {
  // The final text: the rule polish of the chosen candidate.
  std::string text;
  // The text-model id the settings named for polishing, unchanged ("qwen35_2b", "groq:openai/gpt-oss-20b",
  // "off"); "none" when the input was blank.
  std::string model;
  // The reconciliation decisions of the accepted model output; empty whenever it was not used.
  std::vector<homophone::HomophoneEdit> homophone_edits;
  // Present when the local polish returned diagnostics with its result, or the cloud gate refused the reply.
  std::optional<rewrite_diagnostics::RewriteDiagnostics> diagnostics;
  RewriteOutcome outcome = RewriteOutcome::Success;
};

}  // namespace agent
