// The joined rewrite of one dictation: the pieces rewritten while the user spoke, then the tail rewritten at
// the end, put together into the texts that are pasted, stored in the history and kept with the recording.
//
// Joining: pieces are concatenated in order; where the transcript had white space between two pieces (one
// raw side carries it, or joining the raw texts as previews are joined puts a space there) and a field lost
// it to clean-up or polish, one space goes back between them, unless either side is a CJK character.
//
// Outcome: "disabled" when no piece had a model plan; "success" when a planned piece succeeded; otherwise the
// last planned piece's outcome ("gate-rejected" when every piece was rejected), so a failed or timed-out
// rewrite is never reported as a success.
//
// Threads: pure functions over values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/recordings/recordings.hpp"
#include "dictation/dictation_flow/transcript_rewrite.hpp"

namespace dictation_pipeline {

struct AssembledRewrite {
  std::string raw;
  std::string cleaned;
  std::string text;         // what is pasted
  std::string unrewritten;  // the text as the rules alone give it: the raw side of the paste and the history
  std::string model;        // the tail's model id
  RewriteOutcome outcome = RewriteOutcome::Disabled;
  std::vector<homophone::HomophoneEdit> homophone_edits;               // all pieces', in order
  std::vector<corrections::LearnedCorrection> learned_rules;           // the tail's
  std::optional<rewrite_diagnostics::RewriteDiagnostics> diagnostics;  // the last piece's that has any
  std::optional<uint64_t> rewrite_ms;  // wait + the tail's time, when the tail was planned
  bool planned = false;
  bool changed = false;  // text differs from cleaned
  settings::RewriteLevel level = settings::RewriteLevel::Polish;
};

// The outcome of the joined pieces, as described above.
RewriteOutcome joined_outcome(std::span<const SegmentResult> pieces);

// Joins the pieces (the tail last). `wait_ms` is how long the final stage waited for the pieces' rewriter.
AssembledRewrite assemble_pieces(std::span<const SegmentResult> pieces, uint64_t wait_ms);

// The rewrite's part of a kept recording's metadata: the model when not blank, the outcome, the model's raw
// reply and the gate's verdict when the diagnostics hold them, the rejected blocks only when there are any,
// the rewrite time, and every homophone edit in piece order.
void fill_rewrite_metadata(const AssembledRewrite& rewrite, recordings::RecordingMetadata& metadata);

}  // namespace dictation_pipeline
