// The quality gate that every translation of live translation passes before anything is done with it.
// `release_checked_translation` runs six checks in a fixed order and stops at the first that fires, with a
// short message naming the model; an output that passes is handed to the caller's release action. The gate
// emits, stores and logs nothing: the caller decides what a rejection means and where a translation goes.
// Three checks also serve on their own: `looks_degenerate` (text_checks, shared with the local model),
// `looks_untranslated` and `is_wrong_language` (the cloud request reports them in words of its own).
//
// Language names are those of a pair (lang_names); their script classes are `language_script`'s. Pure
// functions, any thread; the release action runs on the caller's thread, before the gate returns.
#pragma once

#include <functional>
#include <string_view>

#include "voxquill/result.hpp"

namespace translate {

// Receives a translation that passed the gate.
using ReleaseAction = std::function<void(std::string_view translation)>;

// Both texts reduced to their comparison keys and lower-cased: false when either is empty; true when they
// are equal; false when the source has fewer than 3 characters left; else true when either holds the other.
bool looks_untranslated(std::string_view source, std::string_view output);

// Only for a source of at least 20 characters: the output is shorter than a ratio of the source (0.8 from a
// CJK source to a non-CJK output, 0.12 the other way, 0.3 otherwise), or the source has at least 3 sentence
// ends (.!?。？！) and the output fewer than half of them, rounded up.
bool looks_truncated(std::string_view source, std::string_view output);

// For names of different script classes: the output's dominant script is not the target's (a Japanese
// target admits Han), or of at least 11 counted characters (Han, kana, Hangul, Cyrillic, ASCII letters) more
// than 30 % belong to another class than the target's.
bool is_wrong_language(std::string_view source, std::string_view output, std::string_view first,
                       std::string_view second);

// Whether the output repeats the instructions of `prompt` rather than translating `source`: a whole
// instruction sentence, a run of 8 words from the prompt, or an instruction marker ("do not ...",
// "translate to ...", "keep proper nouns", ...) that the source does not hold.
bool contains_prompt_echo(std::string_view output, std::string_view source, std::string_view prompt);

// The six checks in order, each rejection a message: "<label> produced a degenerate repetition loop",
// "<label> refused the request", "<label> returned the input untranslated", "<label> output looks truncated
// (in=<n> chars, out=<m> chars)", "<label> produced wrong/mixed-language output", "translation echoed
// instructions". On success `release` (when given) has been called once with `output`.
vq::Result<void> release_checked_translation(std::string_view source, std::string_view output,
                                             std::string_view label, std::string_view prompt,
                                             std::string_view first, std::string_view second,
                                             const ReleaseAction& release = {});

}  // namespace translate
