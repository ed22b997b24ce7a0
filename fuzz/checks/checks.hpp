// The fuzz checks of the text core, one per group of entry points that take outside text or samples.
// Each feeds the input to those entry points and fails (through fuzz_support::fail) when a result breaks a
// promise of its interface: valid UTF-8 out of valid UTF-8 in, offsets on character boundaries, ranges
// inside their text, monotonic state, lossless transformations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace fuzz_checks {

// commit:: and stability:: (streaming commit helpers, overlap cut).
void check_stream_text(const uint8_t* data, size_t size);
// interp::InterpSegmenter fed a sequence of partials: the locked text only grows.
void check_interp_segmenter(const uint8_t* data, size_t size);
// interp:: row helpers (display tidying, sentence split, prefix removal, joining).
void check_interp_rows(const uint8_t* data, size_t size);
// align::all_gaps and lcs_table_by.
void check_align(const uint8_t* data, size_t size);
// lexicon::add_mixed_script_spaces, is_url_like, is_version_like.
void check_spacing(const uint8_t* data, size_t size);
// undo_rewrite:: (swap plan, locating the shown text, UTF-16 offsets, carrying a fix over).
void check_undo_rewrite(const uint8_t* data, size_t size);
// lexicon pack parsing from file lines, lookups, vocabulary lists from a glossary.
void check_lexicon_pack(const uint8_t* data, size_t size);
// vad:: and frontend:: on samples.
void check_audio(const uint8_t* data, size_t size);
// vq::json parse and write.
void check_json(const uint8_t* data, size_t size);
// lexicon::correct_with_config and the English word helpers.
void check_correct(const uint8_t* data, size_t size);
// disfluency::clean and its stages: they only remove characters.
void check_disfluency(const uint8_t* data, size_t size);
// corrections::apply_learned_corrections and detect_candidate_suspects (byte spans of the text).
void check_learned(const uint8_t* data, size_t size);
// sanity:: and script:: tests of recognizer and model output.
void check_text_gate(const uint8_t* data, size_t size);
// numerals:: and the pinyin keys, variants and segmentation.
void check_numerals_pinyin(const uint8_t* data, size_t size);
// learn:: tokens and edit baselines, learn_ledger glossary edits.
void check_learn(const uint8_t* data, size_t size);
// vq::unicode validation (against a table-driven reference), repair, offsets, trimming and case.
void check_unicode(const uint8_t* data, size_t size);
// homophone::reconcile (its text is made of the two sides' characters) and the output gate's verdict.
void check_rewrite(const uint8_t* data, size_t size);

struct Check {
  std::string_view name;  // also the folder of its corpus: fuzz/corpus/<name>/
  void (*fn)(const uint8_t*, size_t);
};

// Every check, in a fixed order.
std::span<const Check> all_checks();

}  // namespace fuzz_checks
