#include "voxquill/stability.hpp"

#include <algorithm>

#include "voxquill/unicode.hpp"

namespace stability {

namespace u = vq::unicode;

bool is_core_char(char32_t c) { return u::is_ascii_alnum(c) || u::is_alphanumeric(c); }

bool core_starts_with(std::string_view text, std::string_view prefix) {
  size_t tp = 0;
  size_t pp = 0;
  while (pp < prefix.size()) {
    const char32_t c = u::decode_at(prefix, pp);
    if (!is_core_char(c)) continue;
    // The next core character of the text.
    char32_t e = 0;
    bool found = false;
    while (tp < text.size()) {
      e = u::decode_at(text, tp);
      if (is_core_char(e)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
    if (c != e && u::ascii_lower(c) != u::ascii_lower(e)) return false;
  }
  return true;
}

std::string strip_prev_overlap(std::string_view prev, std::string_view next) {
  if (prev.empty() || next.empty()) return std::string(next);
  const std::u32string p = u::decode(prev);
  const std::u32string n = u::decode(next);
  const size_t longest = std::min({MAX_OVERLAP_CHARS, p.size(), n.size()});
  for (size_t k = longest; k >= 2; --k) {
    if (std::u32string_view(p).substr(p.size() - k) == std::u32string_view(n).substr(0, k)) {
      // Cut by byte offset so the rest of `next` keeps its exact bytes.
      return std::string(u::trim_start(next.substr(u::char_to_byte(next, k))));
    }
  }
  return std::string(next);
}

}  // namespace stability
