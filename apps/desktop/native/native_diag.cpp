#include "native_diag.hpp"

#include <charconv>

#include "voxquill/unicode.hpp"
#include "voxquill_native.h"

namespace native {
namespace {
template <class F>
std::string shortest_of(F v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}
}  // namespace

std::string shortest(float v) { return shortest_of(v); }
std::string shortest(double v) { return shortest_of(v); }

std::string first_chars(std::string_view text, size_t n) {
  const std::string valid = vq::unicode::to_valid_utf8(text);
  size_t chars = 0, i = 0;
  while (i < valid.size()) {
    if ((static_cast<unsigned char>(valid[i]) & 0xC0) != 0x80) {
      if (chars == n) break;
      ++chars;
    }
    ++i;
  }
  return valid.substr(0, i);
}

void diag(std::string_view line) {
  pl_interpret_diag(reinterpret_cast<const uint8_t*>(line.data()), static_cast<int32_t>(line.size()));
}

}  // namespace native

namespace native {

std::string repaired_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < bytes.size()) {
    const unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t got = 0;  // continuation bytes that fit
    while (need > 0 && got < need && i + 1 + got < bytes.size()) {
      const unsigned char c = byte(i + 1 + got);
      const bool fits = got == 0 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
      if (!fits) break;
      ++got;
    }
    if (need > 0 && got == need) {
      out.append(bytes.substr(i, need + 1));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += 1 + got;
  }
  return out;
}

}  // namespace native
