// The one way the bridge sends diagnostic lines: fixed words and values made into text here, then handed
// to the back end's `pl_interpret_diag` as UTF-8 bytes, synchronously, with nothing added.
// Thread rules: every function may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace native {

// Error descriptions and spoken text are cut to a number of leading characters (not bytes).
inline constexpr size_t SPEECH_ERROR_CHARS = 40;
inline constexpr size_t SYSTAP_ERROR_CHARS = 60;
inline constexpr size_t SPOKEN_TEXT_CHARS = 10;

// The shortest decimal form that reads back to the same value ("1.08", "1.3", "0").
std::string shortest(float v);
std::string shortest(double v);
inline std::string yes_no(bool b) { return b ? "true" : "false"; }
// The first `n` characters of UTF-8 text (invalid bytes repaired first).
std::string first_chars(std::string_view text, size_t n);

// Sends one line.
void diag(std::string_view line);

}  // namespace native

namespace native {

// Text from the back end made valid UTF-8: each maximal invalid subsequence (a sequence cut short counts as
// one) becomes one U+FFFD, as the Unicode standard recommends.
std::string repaired_utf8(std::string_view bytes);

}  // namespace native
