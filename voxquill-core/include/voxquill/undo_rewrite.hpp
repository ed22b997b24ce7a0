// Text arithmetic for undoing a rewrite in place: after a polished dictation was pasted, the user can swap
// it for the raw transcript inside the other application's field, and back again. This module decides what
// to look for and what to put, records that a swap happened, finds the shown text inside the field's text,
// converts between UTF-8 byte offsets and the UTF-16 offsets of the accessibility interface, and carries a
// correction chosen in the correction review over to the raw text. Pure functions, safe from any thread;
// the caller keeps the one LastPasted record behind its own lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace undo_rewrite {

// The last confirmed paste.
struct LastPasted {
  std::string raw;           // the transcript before the rewrite
  std::string polished;      // the text that was pasted
  bool showing_raw = false;  // the field now shows the raw text (after an odd number of swaps)

  friend bool operator==(const LastPasted&, const LastPasted&) = default;
};

// What to select in the field (`find`) and what to paste over it (`put`).
struct SwapPlan {
  std::string find;
  std::string put;

  friend bool operator==(const SwapPlan&, const SwapPlan&) = default;
};

// A range of bytes [start, end).
struct ByteRange {
  size_t start = 0;
  size_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// Nothing when raw and polished are equal once whitespace is trimmed at both ends; otherwise the trimmed
// text now showing as `find` and the trimmed other text as `put`.
std::optional<SwapPlan> plan_swap(const LastPasted& last);

// Flips `showing_raw` of `current` and answers true when it still holds exactly the record the swap was
// planned from; otherwise (no record, or a newer paste replaced it) changes nothing and answers false.
// Call it under the same lock that guards `current`.
bool commit_swap(std::optional<LastPasted>& current, const LastPasted& planned);

// The byte range of `shown` (trimmed) inside `field_text`. Occurrences may overlap. One occurrence is the
// answer whatever `near` says; with several, the one nearest to the byte offset `near` (distance 0 when
// `near` lies inside it or at its end) is the answer when it is the only one that near; no `near`, a tie,
// no occurrence or an empty `shown` give nothing.
std::optional<ByteRange> locate_shown(std::string_view field_text, std::string_view shown,
                                      std::optional<size_t> near);

// UTF-16 code units before the byte offset; 0 when the offset lies beyond the text or inside a character.
size_t byte_to_utf16(std::string_view text, size_t byte_offset);

// The byte offset of the character boundary exactly `utf16_offset` code units into the text (its length
// for the whole UTF-16 length); nothing inside a surrogate pair or beyond the text.
std::optional<size_t> utf16_to_byte(std::string_view text, size_t utf16_offset);

// What the raw transcript becomes when the user replaced `span` of the shown text by `fix`, giving
// `fixed_shown`: raw equal to shown gives fixed_shown; a span found exactly once (trimmed) in both raw and
// shown is replaced by fix inside raw; otherwise the raw text gives way to fixed_shown.
std::string raw_after_fix(std::string_view raw, std::string_view shown, std::string_view span,
                          std::string_view fix, std::string_view fixed_shown);

}  // namespace undo_rewrite
