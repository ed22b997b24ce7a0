#include "dictation/dictation_flow/assemble.hpp"

#include "dictation/dictation_pipeline/preview.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace dictation_pipeline {

namespace {

std::optional<char32_t> first_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t pos = 0;
  return vq::unicode::decode_at(s, pos);
}

std::optional<char32_t> last_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = s.size() - 1;
  while (start > 0 && !vq::unicode::is_char_boundary(s, start)) --start;
  return vq::unicode::decode_at(s, start);
}

bool white(std::optional<char32_t> c) { return c && vq::unicode::is_white_space(*c); }

// Whether the transcript had white space between the raw texts `a` and `b`.
bool spaced_in_transcript(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (white(last_char(a)) || white(first_char(b))) return true;
  return join_preview(a, b).size() > a.size() + b.size();
}

// Appends `piece` to `field`, with the one space the transcript had there when the field lost it.
void append_piece(std::string& field, std::string_view piece, bool spaced) {
  const auto left = last_char(field);
  const auto right = first_char(piece);
  if (spaced && left && right && !white(left) && !white(right) && !lexicon::is_cjk(*left) &&
      !lexicon::is_cjk(*right)) {
    field.push_back(' ');
  }
  field.append(piece);
}

}  // namespace

RewriteOutcome joined_outcome(std::span<const SegmentResult> pieces) {
  std::optional<RewriteOutcome> last_planned;
  for (const SegmentResult& p : pieces) {
    if (!p.planned) continue;
    if (p.outcome == RewriteOutcome::Success) return RewriteOutcome::Success;
    last_planned = p.outcome;
  }
  return last_planned.value_or(RewriteOutcome::Disabled);
}

AssembledRewrite assemble_pieces(std::span<const SegmentResult> pieces, uint64_t wait_ms) {
  AssembledRewrite out;
  bool any_rules_text = false;
  for (const SegmentResult& p : pieces) any_rules_text = any_rules_text || p.rules_text.has_value();

  for (size_t i = 0; i < pieces.size(); ++i) {
    const SegmentResult& p = pieces[i];
    const bool spaced = i > 0 && spaced_in_transcript(pieces[i - 1].raw, p.raw);
    append_piece(out.raw, p.raw, spaced);
    append_piece(out.cleaned, p.cleaned, spaced);
    append_piece(out.text, p.text, spaced);
    if (any_rules_text) append_piece(out.unrewritten, p.rules_text.value_or(p.text), spaced);
    out.homophone_edits.insert(out.homophone_edits.end(), p.homophone_edits.begin(), p.homophone_edits.end());
    if (p.diagnostics) out.diagnostics = p.diagnostics;
    out.planned = out.planned || p.planned;
  }
  if (!any_rules_text) out.unrewritten = out.text;
  out.outcome = joined_outcome(pieces);
  if (!pieces.empty()) {
    const SegmentResult& tail = pieces.back();
    out.model = tail.model;
    out.level = tail.level;
    out.learned_rules = tail.learned_rules;
    if (tail.planned) out.rewrite_ms = wait_ms + tail.rewrite_ms;
  }
  out.changed = out.text != out.cleaned;
  return out;
}

void fill_rewrite_metadata(const AssembledRewrite& rewrite, recordings::RecordingMetadata& metadata) {
  if (!vq::unicode::trim(rewrite.model).empty()) metadata.rewrite_model = rewrite.model;
  metadata.rewrite_outcome = std::string(agent::outcome_name(rewrite.outcome));
  metadata.rewrite_raw.reset();
  metadata.rewrite_gate.reset();
  metadata.rewrite_blocks.reset();
  if (rewrite.diagnostics) {
    metadata.rewrite_raw = rewrite.diagnostics->rewrite_raw;
    metadata.rewrite_gate = rewrite.diagnostics->rewrite_gate;
    if (!rewrite.diagnostics->rewrite_blocks.empty())
      metadata.rewrite_blocks = rewrite.diagnostics->rewrite_blocks;
  }
  metadata.homophone_edits.clear();
  for (const auto& edit : rewrite.homophone_edits) {
    metadata.homophone_edits.push_back(rewrite_diagnostics::HomophoneEditDiagnostic::from_edit(edit));
  }
  metadata.rewrite_ms = rewrite.rewrite_ms;
}

}  // namespace dictation_pipeline
