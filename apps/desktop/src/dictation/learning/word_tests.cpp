#include "dictation/learning/word_tests.hpp"

#include <string>

#include "voxquill/unicode.hpp"

namespace learning {

namespace u = vq::unicode;

namespace {

bool is_vowel(char32_t c) {
  switch (c | 0x20) {
    case 'a':
    case 'e':
    case 'i':
    case 'o':
    case 'u':
    case 'y':
      return true;
    default:
      return false;
  }
}

bool is_hex_digit(char32_t c) { return u::is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

bool is_base64_char(char32_t c) {
  return u::is_ascii_alnum(c) || c == '+' || c == '/' || c == '=' || c == '_' || c == '-';
}

// Marks allowed between two letters of a word or a name: "Jean-Luc", "O'Brien", "Node.js".
bool is_inner_mark(char32_t c) { return c == '-' || c == '\'' || c == U'\u2019' || c == '.'; }

bool is_word_or_name(const std::u32string& piece) {
  if (piece.empty()) return false;
  for (size_t i = 0; i < piece.size(); ++i) {
    const char32_t c = piece[i];
    if (u::is_alphabetic(c)) continue;
    const bool inner =
        i > 0 && i + 1 < piece.size() && u::is_alphabetic(piece[i - 1]) && u::is_alphabetic(piece[i + 1]);
    if (!inner || !is_inner_mark(c)) return false;
  }
  return true;
}

}  // namespace

bool looks_like_a_secret(std::string_view token) {
  const std::u32string chars = u::decode(token);
  size_t letters = 0, others = 0, ascii_letters = 0, vowels = 0, case_switches = 0;
  bool all_hex = !chars.empty(), all_base64 = !chars.empty();
  int last_case = 0;  // 1 upper, -1 lower
  for (size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const bool inner_mark = is_inner_mark(c) && i > 0 && i + 1 < chars.size() &&
                            u::is_alphabetic(chars[i - 1]) && u::is_alphabetic(chars[i + 1]);
    all_hex = all_hex && is_hex_digit(c);
    all_base64 = all_base64 && is_base64_char(c);
    if (u::is_alphabetic(c)) {
      ++letters;
      if (u::is_ascii_alpha(c)) {
        ++ascii_letters;
        if (is_vowel(c)) ++vowels;
        const int this_case = u::is_ascii_upper(c) ? 1 : -1;
        if (last_case != 0 && this_case != last_case) ++case_switches;
        last_case = this_case;
      } else {
        ++vowels;  // a letter outside ASCII is never judged by the vowel rule
      }
    } else if (!inner_mark) {
      ++others;  // a digit, a symbol or a space
    }
  }
  if (chars.size() >= 8 && letters > 0 && others > 0) return true;
  if (chars.size() >= 12 && all_hex) return true;
  if (chars.size() >= 12 && all_base64 && case_switches >= 4) return true;
  return ascii_letters >= 6 && vowels == 0;
}

bool learnable_term(std::string_view word) {
  const std::u32string chars = u::decode(word);
  std::u32string piece;
  bool any = false;
  auto piece_ok = [&] {
    if (piece.empty()) return true;
    any = true;
    const bool ok = is_word_or_name(piece) && !looks_like_a_secret(u::encode(piece));
    piece.clear();
    return ok;
  };
  for (const char32_t c : chars) {
    if (c == ' ') {
      if (!piece_ok()) return false;
    } else {
      piece.push_back(c);
    }
  }
  return piece_ok() && any;
}

learn::Replacement::WordJudge learn_word_test(const lexicon::Lexicon* lex) {
  return [lex](std::string_view word) { return lex != nullptr && !lexicon::lookup(lex, word).found; };
}

learn::Replacement::KnownName known_name_test(const lexicon::Lexicon* lex) {
  return [lex](std::string_view name) { return lex == nullptr || lexicon::lookup(lex, name).found; };
}

learn::Replacement::WordJudge learn_word_test() { return learn_word_test(lexicon::current()); }
learn::Replacement::KnownName known_name_test() { return known_name_test(lexicon::current()); }

}  // namespace learning
