// How an error text quotes a value a caller sent: its first QUOTED_CHARS characters (Unicode scalar values),
// and "…" after a longer one, so that the text stays short whatever was sent.
// Thread rules: a pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "voxquill/unicode.hpp"

namespace vq {

inline constexpr std::size_t QUOTED_CHARS = 64;

inline std::string quoted_prefix(std::string_view text) {
  if (text.size() <= QUOTED_CHARS || unicode::char_count(text) <= QUOTED_CHARS) return std::string(text);
  return std::string(unicode::prefix_chars(text, QUOTED_CHARS)) + "…";
}

}  // namespace vq
