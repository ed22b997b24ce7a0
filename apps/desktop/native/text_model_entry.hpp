// The on-device text-model entry points (`fm_availability`, `fm_polish`, `at_availability`,
// `at_translate`): what they offer where the system has no on-device language model or translation
// facility, as on Linux. Availability answers 4 (no such facility), so a polish returns its input at once;
// a translation reports the direction it would take (by the platform's language recognizer) on standard
// error and returns its input. The reply checks of a model polish are kept as the functions below.
// Thread rules: pure functions, safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace native {

inline constexpr int32_t FM_AVAILABLE = 0;
inline constexpr int32_t FM_NOT_ENABLED = 1;
inline constexpr int32_t FM_NOT_READY = 2;
inline constexpr int32_t FM_NOT_ELIGIBLE = 3;
inline constexpr int32_t FM_UNSUPPORTED_SYSTEM = 4;
inline constexpr int32_t FM_OTHER = 5;

// The strength of a punctuation mark of the doubled-punctuation rule, nothing for any other character.
std::optional<int> punct_strength(char32_t c);

// A model's reply checked against the transcript it rewrote: the polished text, or nothing when rejected.
// Kept with no caller on Linux (no on-device model polishes here): a pure check, table-tested.
std::optional<std::string> extractPolished(std::string_view reply, std::string_view original);
// Two marks in a row collapse into the stronger (the earlier one stays when they are equally strong).
std::string collapseDoubledPunct(std::string_view text);

// Which way a translation between `a` and `b` goes for a text of the detected language (its base before
// the first "-" compared); an unknown language counts as `a`.
struct TranslateDirection {
  std::string detected;  // base code
  std::string source;
  std::string target;
};
TranslateDirection translate_direction(const std::optional<std::string>& detected, std::string_view a,
                                       std::string_view b);
// "[at_translate] detected=… → translate …→… (…)", without the newline.
std::string translate_line(const TranslateDirection& d);

}  // namespace native
