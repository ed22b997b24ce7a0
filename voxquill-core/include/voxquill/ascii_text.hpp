// Two tests of plain ASCII text that several modules make. Pure functions, safe from any thread.
#pragma once

#include <string_view>

namespace vq {

// Whether every byte of `s` is ASCII (true for "").
inline bool is_ascii_text(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether a key or field name may be repeated in an error text: 1 to 40 ASCII letters, digits, '_', '-' or
// '.' (a field name of ours, not a word of the user's).
inline bool plain_name(std::string_view s) {
  if (s.empty() || s.size() > 40) return false;
  for (char c : s) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!(letter || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.')) return false;
  }
  return true;
}

}  // namespace vq
