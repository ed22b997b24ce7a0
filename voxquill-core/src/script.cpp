#include "voxquill/script.hpp"

#include "voxquill/unicode.hpp"

namespace script {
namespace {

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

bool is_han(char32_t c) { return in(c, 0x4E00, 0x9FFF) || in(c, 0x3400, 0x4DBF); }
bool is_kana(char32_t c) { return in(c, 0x3040, 0x30FF); }
bool is_hangul_syllable(char32_t c) { return in(c, 0xAC00, 0xD7AF); }

}  // namespace

double cjk_char_ratio(std::string_view text) {
  uint64_t counted = 0;
  uint64_t cjk = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (vq::unicode::is_white_space(c)) continue;
    ++counted;
    if (is_han(c) || is_kana(c) || is_hangul_syllable(c)) ++cjk;
  }
  if (counted == 0) return 0.0;
  return static_cast<double>(cjk) / static_cast<double>(counted);
}

bool is_predominantly_cjk(std::string_view text) { return cjk_char_ratio(text) > 0.3; }

Script dominant_script(std::string_view text) {
  uint64_t han = 0, kana = 0, hangul = 0, cyrillic = 0, latin = 0;
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = vq::unicode::decode_at(text, pos);
    if (is_han(c)) {
      ++han;
    } else if (is_kana(c)) {
      ++kana;
    } else if (is_hangul_syllable(c) || in(c, 0x1100, 0x11FF)) {
      ++hangul;
    } else if (in(c, 0x0400, 0x04FF)) {
      ++cyrillic;
    } else if (vq::unicode::is_ascii_alpha(c)) {
      ++latin;
    }
  }
  const uint64_t total = han + kana + hangul + cyrillic + latin;
  if (total == 0) return Script::Latin;
  const auto share = [total](uint64_t n) { return static_cast<double>(n) / static_cast<double>(total); };
  // Kana is decisive at a small share: Japanese mixes it with many Han characters.
  if (share(kana) > 0.05) return Script::Kana;
  if (share(hangul) > 0.25) return Script::Hangul;
  if (share(han) > 0.25) return Script::Han;
  if (share(cyrillic) > 0.25) return Script::Cyrillic;
  return Script::Latin;
}

std::string join_pieces(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  // A byte that is an ASCII letter or digit is a whole character in UTF-8.
  const auto alnum = [](char c) { return vq::unicode::is_ascii_alnum(static_cast<unsigned char>(c)); };
  if (alnum(a.back()) && alnum(b.front())) out += ' ';
  out += b;
  return out;
}

}  // namespace script
