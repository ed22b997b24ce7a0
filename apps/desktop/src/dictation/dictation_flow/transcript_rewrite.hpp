// The rewrite of one piece of a dictation's transcript: the user's learned corrections for the landing
// application, filler clean-up, then the rewrite level the user chose: the rule polish alone, or a language
// model (local or cloud) whose output must pass the output gate. Used for every piece frozen during the
// recording and for the rest of the transcript when the recording ends.
//
// Threads: `rewrite_segment` blocks its caller for the whole rewrite (a local model's load included), so it
// runs on a worker of the blocking pool or on the recording thread, never on the main thread. It keeps no
// state; the settings and the learned-corrections file are read afresh for every piece. Never call it while
// holding the settings lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rewrite_diagnostics/rewrite_diagnostics.hpp"
#include "base/runtime/clock.hpp"
#include "persist/settings/settings_enums.hpp"
#include "polish/agent/agent.hpp"
#include "polish/agent/rewrite_result.hpp"
#include "polish/preset/model_plan.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/homophone.hpp"

namespace dictation_pipeline {

using agent::RewriteOutcome;

// The rewrite of one piece.
struct SegmentResult {
  std::string raw;      // the piece's input text
  std::string cleaned;  // after learned corrections and filler clean-up
  std::string text;     // the model's text on success, else the rule polish of `cleaned`
  std::vector<homophone::HomophoneEdit> homophone_edits;      // empty without a model plan
  std::string model;                                          // the model id reported; empty without a plan
  std::vector<corrections::LearnedCorrection> learned_rules;  // the rules in force for this piece
  std::optional<std::string> rules_text;  // the rule polish of `cleaned`, kept only next to a model's success
  std::optional<rewrite_diagnostics::RewriteDiagnostics> diagnostics;  // as the model rewrite reported them
  uint64_t rewrite_ms = 0;  // start of the rewrite to its result, a model load included
  bool planned = false;     // a model plan existed
  settings::RewriteLevel level = settings::RewriteLevel::Polish;
  RewriteOutcome outcome = RewriteOutcome::Disabled;
};

// The learned corrections in force now: every confirmed rule, and every automatic rule whose canonical text
// is still one of the glossary's terms ("heard=written" entries are rules, not terms), in stored order.
std::vector<corrections::LearnedCorrection> live_learned_rules();

// The limit of a model rewrite of `cleaned` counted from after the model's load: 9 s for a cloud model;
// clamp(8 x max(chunks, 1) + characters / 5, 12, 45) s for a local variant.
std::chrono::seconds rewrite_time_limit(bool cloud, std::string_view cleaned);

// What `rewrite_segment` calls; each member left empty takes the process's own.
struct RewriteEnv {
  runtime::Clock* clock = nullptr;  // the deadline and rewrite_ms; nullptr: the real clock
  std::function<std::vector<corrections::LearnedCorrection>()> learned_rules;  // live_learned_rules
  std::function<void(std::string_view variant)> ensure_local_loaded;  // agent::ensure_local_variant_loaded
  // agent::polish_transcript with the dictation prompts of the plan's level.
  std::function<agent::RewriteResult(const agent::PolishConfig& config, runtime::TimePoint deadline,
                                     std::string_view cleaned)>
      polish;
};

// Rewrites one piece; `bundle_id` is the landing application's, which scopes "app" corrections. Never fails:
// every failure of the model path ends in the rule polish, and the outcome says which.
SegmentResult rewrite_segment(std::string_view text, const std::optional<std::string>& bundle_id,
                              const RewriteEnv& env = {});

}  // namespace dictation_pipeline
