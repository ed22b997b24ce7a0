// Fields: text.
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

namespace {

// Well-formed UTF-8 by the table of the Unicode standard (D92), byte by byte.
bool reference_valid(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4, hi = 0x8F;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      const auto bk = static_cast<unsigned char>(s[i + k]);
      if (bk < 0x80 || bk > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

void check_unicode(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool ok = u::is_valid_utf8(text);
  FUZZ_EXPECT(ok == reference_valid(text), show(text));
  // Every suffix too: the eight-byte ASCII steps start at every alignment.
  for (size_t k = 1; k < 9 && k <= text.size(); ++k)
    FUZZ_EXPECT(u::is_valid_utf8(text.substr(k)) == reference_valid(text.substr(k)), show(text.substr(k)));

  const std::string repaired = u::to_valid_utf8(text);
  FUZZ_EXPECT(u::is_valid_utf8(repaired), show(text));
  if (ok) {
    FUZZ_EXPECT(repaired == text, show(text));
    FUZZ_EXPECT(u::encode(u::decode(text)) == text, show(text));
  }
  const size_t n = u::char_count(text);
  FUZZ_EXPECT(n == u::decode(text).size(), show(text));
  for (size_t c = 0; c <= n; ++c) {
    const size_t b = u::char_to_byte(text, c);
    FUZZ_EXPECT(b <= text.size() && u::byte_to_char(text, b) == c, show(text) + " char " + std::to_string(c));
  }
  const std::string_view t = u::trim(text);
  FUZZ_EXPECT(text.find(t) != std::string_view::npos, show(text));
  if (ok) FUZZ_EXPECT(u::is_valid_utf8(u::to_lower(text)) && u::is_valid_utf8(u::to_upper(text)), show(text));
}

}  // namespace fuzz_checks
