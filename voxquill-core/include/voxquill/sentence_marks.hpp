// The ASCII sentence marks ! , . : ; ? and their Chinese full-width forms ！ ， 。 ： ； ？, both ways, for
// the modules that turn one into the other. Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <utility>

namespace vq::unicode {

inline constexpr std::pair<char32_t, char32_t> SENTENCE_MARKS[] = {{U'!', U'\uFF01'}, {U',', U'\uFF0C'},
                                                                   {U'.', U'\u3002'}, {U':', U'\uFF1A'},
                                                                   {U';', U'\uFF1B'}, {U'?', U'\uFF1F'}};

// The full-width form of an ASCII sentence mark; nothing for any other character.
inline std::optional<char32_t> full_width_mark(char32_t c) {
  for (const auto& [ascii, wide] : SENTENCE_MARKS)
    if (c == ascii) return wide;
  return std::nullopt;
}

// The ASCII form of a full-width sentence mark, the enumeration comma 、 read as a comma; 0 for any other
// character.
inline char32_t ascii_mark(char32_t c) {
  if (c == U'\u3001') return U',';
  for (const auto& [ascii, wide] : SENTENCE_MARKS)
    if (c == wide) return ascii;
  return 0;
}

}  // namespace vq::unicode
