#include "fuzz_support.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "voxquill/unicode.hpp"

namespace fuzz_support {

namespace {

FailureHandler& handler() {
  static FailureHandler h;
  return h;
}

}  // namespace

void set_failure_handler(FailureHandler h) { handler() = std::move(h); }

void fail(const char* file, int line, const std::string& message) {
  if (handler()) handler()(file, line, message);
  std::fprintf(stderr, "invariant broken at %s:%d: %s\n", file, line, message.c_str());
  std::abort();
}

std::string show(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size() && out.size() < 300) {
    const size_t len = vq::unicode::sequence_length(static_cast<unsigned char>(text[pos]));
    if (pos + len <= text.size() && vq::unicode::is_valid_utf8(text.substr(pos, len)) &&
        static_cast<unsigned char>(text[pos]) >= 0x20) {
      out.append(text.substr(pos, len));
      pos += len;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned char>(text[pos]));
      out += buf;
      ++pos;
    }
  }
  if (pos < text.size()) out += "…";
  return "\"" + out + "\"";
}

std::string_view Fields::text() {
  const size_t cut = rest_.find('\xFF');
  const std::string_view field = rest_.substr(0, cut);
  rest_ = cut == std::string_view::npos ? std::string_view() : rest_.substr(cut + 1);
  return field;
}

uint8_t Fields::byte() {
  const std::string_view field = text();
  return field.empty() ? 0 : static_cast<uint8_t>(field[0]);
}

std::vector<int16_t> as_i16(std::string_view bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const auto lo = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i]));
    const auto hi = static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * i + 1]));
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(lo | (hi << 8)));
  }
  return out;
}

std::vector<float> as_unit_floats(std::string_view bytes) {
  const std::vector<int16_t> ints = as_i16(bytes);
  std::vector<float> out(ints.size());
  for (size_t i = 0; i < ints.size(); ++i) out[i] = static_cast<float>(ints[i]) / 32768.0F;
  return out;
}

bool valid(std::string_view text) { return vq::unicode::is_valid_utf8(text); }

std::string without_white_space(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (!vq::unicode::is_white_space(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string without_spaces(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out.push_back(c);
  return out;
}

bool all_valid(std::initializer_list<std::string_view> texts) {
  for (std::string_view t : texts)
    if (!valid(t)) return false;
  return true;
}

bool is_subsequence(std::u32string_view part, std::u32string_view whole) {
  size_t j = 0;
  for (char32_t c : whole) {
    if (j < part.size() && part[j] == c) ++j;
  }
  return j == part.size();
}

}  // namespace fuzz_support
