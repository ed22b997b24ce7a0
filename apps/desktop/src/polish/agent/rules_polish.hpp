// The rule polish: the deterministic clean-up that needs no model. It is the whole rewrite when no text model
// is configured, the fallback when a model fails or is refused, and the last step after every accepted model
// rewrite. It collapses stutters, applies the text core's corrections (vocabulary, rules, Chinese numerals,
// mixed-script spacing), writes spoken digit sequences as digits, puts a space between Chinese and Latin
// text, turns ASCII punctuation inside Chinese sentences full-width and ends the text with a sentence mark.
//
// Characters are Unicode scalar values; the properties come from the text core's Unicode layer, the CJK
// ideograph ranges from `lexicon::is_cjk`. Pure functions that never fail. They call the text core's
// correction, which asks the settings for the user's vocabulary: never call them while holding the settings
// lock.
//
// Thread rules: any thread (outside the settings lock, as above).
#pragma once

#include <string>
#include <string_view>

namespace rules_polish {

// The whole rule polish. Blank input (Unicode white space only) gives the empty text.
std::string polish(std::string_view text);

// Spoken digit sequences as digits: "my number is 5 5 5 1 2 3 4" becomes "my number is 5551234", "two 3"
// becomes "23", "Two5" becomes "25", "1,2,3" becomes "123" while "1,234" stays. The text is split at every
// ASCII space and joined with single spaces again, so runs of spaces survive.
std::string normalize_spoken_digits(std::string_view text);

// One sentence segment with its punctuation normalised: when the segment has more CJK ideographs than ASCII
// letters, each of ! , . : ; ? next to an ideograph becomes its full-width form.
std::string normalize_segment(std::string_view segment);

}  // namespace rules_polish
