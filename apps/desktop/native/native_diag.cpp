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
