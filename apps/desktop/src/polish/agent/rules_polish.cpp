#include "polish/agent/rules_polish.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "voxquill/char_classes.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/sentence_marks.hpp"
#include "voxquill/unicode.hpp"

namespace rules_polish {
namespace {

namespace u = vq::unicode;

constexpr std::array<std::string_view, 10> DIGIT_WORDS{"zero", "one", "two",   "three", "four",
                                                       "five", "six", "seven", "eight", "nine"};

// ASCII letters and digits, and every character with the Unicode Alphabetic or Numeric property.
bool alphanumeric(char32_t c) { return u::is_ascii_alnum(c) || u::is_alphanumeric(c); }

bool ascii_digits_only(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool sentence_delimiter(char32_t c) {
  return c == U'\n' || c == U'!' || c == U'.' || c == U'?' || c == U'\u3002' || c == U'\uFF1F' ||
         c == U'\uFF01';
}

// Removes the commas of a comma-separated core of digit groups (1,2,3; a1,b2) unless it is a grouped number
// (1,234 or 12,345,678); a part without a digit is a word, and the commas around it stay.
std::string comma_step(std::string core) {
  if (core.find(',') == std::string::npos) return core;
  for (char c : core) {
    if (!(c == ',' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
      return core;
  }
  std::vector<std::string_view> parts;
  std::string_view rest(core);
  for (;;) {
    size_t comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  bool grouped = parts.size() >= 2;
  for (size_t i = 0; grouped && i < parts.size(); ++i) {
    const auto& p = parts[i];
    grouped = ascii_digits_only(p) && (i == 0 ? (!p.empty() && p.size() <= 3) : p.size() == 3);
  }
  if (grouped) return core;
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) return core;
    // A comma between words ("world,next") is the writer's: only digit groups are joined.
    if (std::none_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return core;
    joined += p;
  }
  return joined;
}

// "Two5" becomes "25": a digit word followed only by ASCII digits.
std::string word_prefix_step(std::string core) {
  for (unsigned char c : core) {
    if (c >= 0x80) return core;
  }
  for (size_t d = 0; d < DIGIT_WORDS.size(); ++d) {
    std::string_view word = DIGIT_WORDS[d];
    if (core.size() <= word.size()) continue;
    if (!u::eq_ignore_ascii_case(std::string_view(core).substr(0, word.size()), word)) continue;
    std::string_view rest = std::string_view(core).substr(word.size());
    if (!ascii_digits_only(rest)) continue;
    return std::string(1, static_cast<char>('0' + d)) + std::string(rest);
  }
  return core;
}

std::string rewrite_token(std::string_view token) {
  std::u32string chars = u::decode(token);
  size_t start = 0;
  while (start < chars.size() && !alphanumeric(chars[start])) ++start;
  size_t end = chars.size();
  while (end > start && !alphanumeric(chars[end - 1])) --end;
  if (start == end) return std::string(token);
  std::string prefix = u::encode(chars.substr(0, start));
  std::string core = u::encode(chars.substr(start, end - start));
  std::string suffix = u::encode(chars.substr(end));
  core = word_prefix_step(comma_step(std::move(core)));
  return prefix + core + suffix;
}

struct RunItem {
  std::string digits;
  std::string punctuation;  // the trailing , . ， 。 cut off the token
  bool word = false;
};

// The token as a run item, or nothing when it cannot be part of a digit run: only a single spoken digit
// (one ASCII digit or a digit word) joins a run, so numbers of two or more digits ("2019", "12") stay
// apart.
std::optional<RunItem> run_item(std::string_view token) {
  static constexpr std::array<std::string_view, 4> CUT{",", ".", "\uFF0C", "\u3002"};
  std::string_view core = token;
  for (bool cut = true; cut;) {
    cut = false;
    for (std::string_view p : CUT) {
      if (core.size() >= p.size() && core.substr(core.size() - p.size()) == p) {
        core.remove_suffix(p.size());
        cut = true;
        break;
      }
    }
  }
  RunItem item;
  item.punctuation = std::string(token.substr(core.size()));
  if (core.size() == 1 && ascii_digits_only(core)) {
    item.digits = std::string(core);
  } else if (auto digit = commit::digit_word(core)) {
    item.digits = std::string(1, *digit);
    item.word = true;
  } else {
    return std::nullopt;
  }
  return item;
}

// Any punctuation after a digit ends its run: a comma separates numbers ("1, 2, 3") as a full stop does.
bool ends_run(const RunItem& item) { return !item.punctuation.empty(); }

std::vector<std::string> merge_digit_runs(const std::vector<std::string>& tokens) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < tokens.size()) {
    std::vector<RunItem> run;
    for (size_t j = i; j < tokens.size() && !tokens[j].empty(); ++j) {
      auto item = run_item(tokens[j]);
      if (!item) break;
      run.push_back(std::move(*item));
      if (ends_run(run.back())) break;
    }
    size_t words = 0;
    for (const auto& item : run) words += item.word ? 1 : 0;
    if (run.size() >= 3 || (run.size() == 2 && words == 1)) {
      std::string merged;
      for (const auto& item : run) merged += item.digits;
      merged += run.back().punctuation;
      out.push_back(std::move(merged));
      i += run.size();
    } else {
      out.push_back(tokens[i]);
      ++i;
    }
  }
  return out;
}

// One space between a CJK ideograph and an ASCII letter or digit, in either order.
std::string space_mixed_scripts(std::string_view text) {
  std::u32string chars = u::decode(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < chars.size(); ++i) {
    u::append_utf8(out, chars[i]);
    if (i + 1 < chars.size()) {
      char32_t a = chars[i], b = chars[i + 1];
      if ((lexicon::is_cjk(a) && u::is_ascii_alnum(b)) || (u::is_ascii_alnum(a) && lexicon::is_cjk(b))) {
        out += ' ';
      }
    }
  }
  return out;
}

std::string normalize_segments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t seg_start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = u::decode_at(text, pos);
    if (sentence_delimiter(c)) {
      out += normalize_segment(text.substr(seg_start, pos - seg_start));
      seg_start = pos;
    }
  }
  out += normalize_segment(text.substr(seg_start));
  return out;
}

std::string close_sentence(std::string text) {
  std::string_view body = u::trim_end(text);
  if (body.empty()) return text;
  size_t last = body.size() - 1;
  while (last > 0 && !u::is_char_boundary(body, last)) --last;
  char32_t c = u::decode_at(body, last);
  if (u::is_in_class(c, u::CharClass::TEXT_END)) return text;
  std::string out(body);
  out += lexicon::is_cjk(c) ? "\u3002" : ".";
  return out;
}

}  // namespace

std::string normalize_segment(std::string_view segment) {
  std::u32string chars = u::decode(segment);
  size_t cjk = 0, letters = 0;
  for (char32_t c : chars) {
    if (lexicon::is_cjk(c)) ++cjk;
    if (u::is_ascii_alpha(c)) ++letters;
  }
  if (cjk <= letters) return std::string(segment);
  std::u32string out = chars;
  for (size_t i = 0; i < chars.size(); ++i) {
    auto wide = u::full_width_mark(chars[i]);
    if (!wide) continue;
    bool before = i > 0 && lexicon::is_cjk(chars[i - 1]);
    bool after = i + 1 < chars.size() && lexicon::is_cjk(chars[i + 1]);
    if (before || after) out[i] = *wide;
  }
  return u::encode(out);
}

std::string normalize_spoken_digits(std::string_view text) {
  std::vector<std::string> tokens;
  std::string_view rest = text;
  for (;;) {
    size_t space = rest.find(' ');
    tokens.push_back(rewrite_token(rest.substr(0, space)));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  std::vector<std::string> merged = merge_digit_runs(tokens);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < merged.size(); ++i) {
    if (i > 0) out += ' ';
    out += merged[i];
  }
  return out;
}

std::string polish(std::string_view text) {
  std::string_view trimmed = u::trim(text);
  if (trimmed.empty()) return {};
  std::string s = disfluency::collapse_repeats(trimmed);
  s = lexicon::correct(s);
  s = normalize_spoken_digits(s);
  s = space_mixed_scripts(s);
  s = normalize_segments(s);
  return close_sentence(std::move(s));
}

}  // namespace rules_polish
