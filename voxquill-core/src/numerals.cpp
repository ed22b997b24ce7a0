#include "voxquill/numerals.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "voxquill/unicode.hpp"

namespace numerals {
namespace {

using vq::unicode::is_ascii_digit;

constexpr char32_t DECIMAL_POINT = U'点';
constexpr std::u32string_view PER_CENT_PREFIX = U"百分之";

constexpr std::u32string_view MEASURE_WORDS = U"磅斤克米升元块岁秒天周年倍度页层楼个位只条张件台部辆次号吨";
static_assert(MEASURE_WORDS.size() == 29);

constexpr std::array<std::u32string_view, 10> TWO_CHAR_UNITS = {
    U"公斤", U"千克", U"毫克", U"千米", U"公里", U"厘米", U"毫米", U"毫升", U"分钟", U"小时",
};

// The value of a Chinese digit (零一幺二两三四五六七八九).
std::optional<uint64_t> zh_digit_value(char32_t c) {
  switch (c) {
    case U'零':
      return 0;
    case U'一':
    case U'幺':
      return 1;
    case U'二':
    case U'两':
      return 2;
    case U'三':
      return 3;
    case U'四':
      return 4;
    case U'五':
      return 5;
    case U'六':
      return 6;
    case U'七':
      return 7;
    case U'八':
      return 8;
    case U'九':
      return 9;
    default:
      return std::nullopt;
  }
}

// The value of a unit (十百千万).
std::optional<uint64_t> unit_value(char32_t c) {
  switch (c) {
    case U'十':
      return 10;
    case U'百':
      return 100;
    case U'千':
      return 1000;
    case U'万':
      return 10000;
    default:
      return std::nullopt;
  }
}

bool is_zh_digit(char32_t c) { return zh_digit_value(c).has_value(); }
bool is_unit(char32_t c) { return unit_value(c).has_value(); }
bool is_numeral(char32_t c) { return is_zh_digit(c) || is_unit(c); }
bool is_nonzero_zh_digit(char32_t c) { return is_zh_digit(c) && c != U'零'; }
bool is_ascii_or_zh_digit(char32_t c) { return is_ascii_digit(c) || is_zh_digit(c); }
// A decimal digit of any script (general category Nd): ASCII, full-width, Arabic-Indic, ...
bool is_decimal_digit(char32_t c) {
  return is_ascii_digit(c) || vq::unicode::category(c) == vq::unicode::Category::Nd;
}

// The value of an ASCII digit or a Chinese digit.
std::optional<uint64_t> any_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<uint64_t>(c - U'0');
  return zh_digit_value(c);
}

// Checked 64-bit arithmetic: false on overflow (the result is then unspecified and must not be used).
bool add_to(uint64_t& acc, uint64_t v) { return !__builtin_add_overflow(acc, v, &acc); }
bool mul_to(uint64_t& acc, uint64_t v) { return !__builtin_mul_overflow(acc, v, &acc); }

// acc = acc * 10 + digit, checked.
bool push_digit(uint64_t& acc, uint64_t digit) { return mul_to(acc, 10) && add_to(acc, digit); }

// A string of ASCII digits as a number; nothing when empty, not all digits, or too large.
std::optional<uint64_t> ascii_number(std::u32string_view s) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char32_t c : s) {
    if (!is_ascii_digit(c) || !push_digit(v, c - U'0')) return std::nullopt;
  }
  return v;
}

// 10^k, or nothing when it does not fit in 64 bits.
std::optional<uint64_t> pow10(size_t k) {
  uint64_t p = 1;
  for (size_t i = 0; i < k; ++i) {
    if (!mul_to(p, 10)) return std::nullopt;
  }
  return p;
}

void append_chars(std::string& out, std::u32string_view chars) {
  for (char32_t c : chars) vq::unicode::append_utf8(out, c);
}

// The character-level scan shared by both conversions; `is_word` is null for the conversion without a
// lexicon.
class Scanner {
 public:
  Scanner(std::u32string_view chars, const WordPredicate* is_word)
      : c_(chars), n_(chars.size()), is_word_(is_word) {}

  std::string run() {
    std::string out;
    out.reserve(n_ * 3);
    size_t i = 0;
    while (i < n_) {
      if (per_cent(i, out) || arabic_led(i, out) || chinese_led_mixed(i, out) || chinese_run(i, out))
        continue;
      vq::unicode::append_utf8(out, c_[i]);
      ++i;
    }
    return out;
  }

 private:
  // End of the maximal run of numeral characters from `from`.
  size_t numeral_run_end(size_t from) const {
    while (from < n_ && is_numeral(c_[from])) ++from;
    return from;
  }
  // End of the maximal run of ASCII digits and numeral characters from `from`.
  size_t mixed_run_end(size_t from) const {
    while (from < n_ && (is_ascii_digit(c_[from]) || is_numeral(c_[from]))) ++from;
    return from;
  }
  // End of the maximal run of ASCII digits from `from`.
  size_t ascii_run_end(size_t from) const {
    while (from < n_ && is_ascii_digit(c_[from])) ++from;
    return from;
  }
  // `r` moved back over the nonzero Chinese digits that end the run [i, r).
  size_t back_over_trailing_digits(size_t i, size_t r) const {
    while (r > i && is_nonzero_zh_digit(c_[r - 1])) --r;
    return r;
  }
  std::u32string_view slice(size_t from, size_t to) const { return c_.substr(from, to - from); }

  // Case 1: 百分之 followed by a Chinese integer, optionally with 点 and fraction digits.
  bool per_cent(size_t& i, std::string& out) const {
    if (c_.substr(i, PER_CENT_PREFIX.size()) != PER_CENT_PREFIX) return false;
    const size_t start = i + PER_CENT_PREFIX.size();
    const size_t e = numeral_run_end(start);
    if (e == start) return false;
    const auto v = parse_zh_int(slice(start, e));
    if (!v) return false;
    if (e < n_ && c_[e] == DECIMAL_POINT) {
      const size_t f = numeral_run_end(e + 1);
      if (f > e + 1) {
        if (const auto d = parse_zh_frac(slice(e + 1, f))) {
          out += std::to_string(*v) + "." + *d + "%";
          i = f;
          return true;
        }
      }
    }
    out += std::to_string(*v) + "%";
    i = e;
    return true;
  }

  // Whether the ASCII digit at i begins a number: not inside a longer run, and not the fraction digits of
  // a decimal such as 1.5.
  bool starts_arabic_number(size_t i) const {
    if (i == 0) return true;
    const char32_t prev = c_[i - 1];
    if (is_ascii_digit(prev) || is_numeral(prev)) return false;
    return !(prev == U'.' && i >= 2 && is_ascii_digit(c_[i - 2]));
  }

  // Case 2.1: an ASCII decimal followed by a unit (3.5万), when the product is whole.
  std::optional<uint64_t> decimal_with_unit(size_t i, size_t r, size_t& next) const {
    if (r >= n_ || c_[r] != U'.') return std::nullopt;
    const size_t d = ascii_run_end(r + 1);
    if (d == r + 1 || d >= n_) return std::nullopt;
    const auto m = unit_value(c_[d]);
    if (!m) return std::nullopt;
    const auto whole = ascii_number(slice(i, r));
    const auto frac = ascii_number(slice(r + 1, d));
    const auto scale = pow10(d - r - 1);
    if (!whole || !frac || !scale) return std::nullopt;
    uint64_t product = *whole;
    if (!mul_to(product, *scale) || !add_to(product, *frac) || !mul_to(product, *m)) return std::nullopt;
    if (product % *scale != 0) return std::nullopt;
    next = d + 1;
    return product / *scale;
  }

  // Case 2: a number led by an ASCII digit.
  bool arabic_led(size_t& i, std::string& out) const {
    if (!is_ascii_digit(c_[i]) || !starts_arabic_number(i)) return false;
    const size_t r = mixed_run_end(i);
    size_t next = 0;
    if (const auto v = decimal_with_unit(i, r, next)) {
      out += std::to_string(*v);
      i = next;
      return true;
    }
    const size_t a = back_over_trailing_digits(i, r);
    const auto head = slice(i, a);
    if (std::any_of(head.begin(), head.end(), is_unit)) {
      if (const auto v = parse_mixed_int(head)) {
        out += std::to_string(*v);
        i = a;
        return true;
      }
    }
    append_chars(out, slice(i, r));
    i = r;
    return true;
  }

  // Case 3: a number led by a Chinese numeral that holds ASCII digits and a unit (三万5千).
  bool chinese_led_mixed(size_t& i, std::string& out) const {
    if (!is_numeral(c_[i])) return false;
    if (i > 0 && (is_ascii_digit(c_[i - 1]) || is_numeral(c_[i - 1]))) return false;
    const size_t r = mixed_run_end(i);
    const size_t a = back_over_trailing_digits(i, r);
    const auto head = slice(i, a);
    if (std::none_of(head.begin(), head.end(), is_ascii_digit) ||
        std::none_of(head.begin(), head.end(), is_unit)) {
      return false;
    }
    const auto v = parse_mixed_int(head);
    if (!v) return false;
    out += std::to_string(*v);
    i = a;
    return true;
  }

  // Case 4: a run of Chinese numerals followed by 点 and fraction digits, or by a measure.
  //
  // A run glued to a decimal digit of any script does not begin a number either: it is the tail of a
  // number the cases above left as written (the fraction of 1.23456万 is not whole, so 万 follows the digit
  // 6; a full-width ３ is never read), and reading it on its own would merge its value into the digits
  // before it (1.23456万元 would become 1.2345610000元, ３万元 would read as ３10000元).
  bool chinese_run(size_t& i, std::string& out) const {
    if (!is_numeral(c_[i])) return false;
    if (i > 0 && (is_numeral(c_[i - 1]) || is_decimal_digit(c_[i - 1]))) return false;
    const size_t e = numeral_run_end(i);
    const auto run = slice(i, e);
    const auto v = parse_zh_int(run);
    if (!v) return false;
    if (e < n_ && c_[e] == DECIMAL_POINT) {
      const size_t f = numeral_run_end(e + 1);
      if (f > e + 1) {
        if (const auto d = parse_zh_frac(slice(e + 1, f))) {
          out += std::to_string(*v) + "." + *d;
          i = f;
          return true;
        }
      }
    }
    const auto len = unit_len_at(c_, e);
    if (!len) return false;
    const bool has_unit = std::any_of(run.begin(), run.end(), is_unit);
    if (!has_unit && *v < 10) return false;
    if (is_word_ != nullptr && *is_word_) {
      const bool only_big_units = std::all_of(
          run.begin(), run.end(), [](char32_t ch) { return ch == U'百' || ch == U'千' || ch == U'万'; });
      if (only_big_units) {
        const auto with_measure = slice(i, e + *len);
        if ((*is_word_)(vq::unicode::encode(std::u32string(with_measure)))) {
          append_chars(out, with_measure);
          i = e + *len;
          return true;
        }
      }
    }
    out += std::to_string(*v);
    i = e;
    return true;
  }

  std::u32string_view c_;
  size_t n_;
  const WordPredicate* is_word_;
};

// The units of the digit-and-unit pass, and the characters that stop it when they follow the unit.
std::optional<uint64_t> hybrid_unit_value(char32_t c) {
  switch (c) {
    case U'万':
      return 10000;
    case U'亿':
      return 100000000;
    case U'千':
      return 1000;
    case U'百':
      return 100;
    default:
      return std::nullopt;
  }
}
bool blocks_hybrid(char32_t c) {
  return is_ascii_digit(c) || c == U'万' || c == U'亿' || c == U'十' || c == U'千' || c == U'百';
}

}  // namespace

std::optional<uint64_t> parse_zh_int(std::u32string_view chars) {
  if (chars.empty()) return std::nullopt;
  const bool all_digits = std::all_of(chars.begin(), chars.end(), is_zh_digit);
  if (all_digits && (chars.size() >= 3 || (chars.size() == 2 && chars[0] == U'零'))) {
    uint64_t v = 0;
    for (char32_t c : chars) {
      if (!push_digit(v, *zh_digit_value(c))) return std::nullopt;
    }
    return v;
  }
  uint64_t total = 0;
  std::optional<uint64_t> last_unit;
  std::optional<uint64_t> pending;
  bool zero_seen = false;
  for (char32_t c : chars) {
    if (const auto d = zh_digit_value(c)) {
      if (pending) return std::nullopt;
      if (*d == 0) {
        zero_seen = true;
      } else {
        pending = *d;
      }
    } else if (const auto u = unit_value(c)) {
      if (last_unit && *u >= *last_unit) return std::nullopt;
      uint64_t part = *u;
      if (!mul_to(part, pending.value_or(1)) || !add_to(total, part)) return std::nullopt;
      last_unit = *u;
      pending.reset();
      zero_seen = false;
    } else {
      return std::nullopt;
    }
  }
  if (pending) {
    uint64_t part = *pending;
    // 三百五 is 350: a digit right after 百, 千 or 万 counts in the next lower place.
    if (last_unit && *last_unit >= 100 && !zero_seen && !mul_to(part, *last_unit / 10)) return std::nullopt;
    if (!add_to(total, part)) return std::nullopt;
  }
  return total;
}

std::optional<uint64_t> parse_mixed_int(std::u32string_view chars) {
  if (chars.empty()) return std::nullopt;
  uint64_t total = 0;
  std::optional<uint64_t> last_unit;
  size_t i = 0;
  const size_t n = chars.size();
  while (i < n) {
    uint64_t group = 0;
    size_t digits = 0;
    uint64_t first_digit = 0;
    while (i < n && is_ascii_or_zh_digit(chars[i])) {
      const uint64_t d = *any_digit_value(chars[i]);
      if (digits == 0) first_digit = d;
      if (!push_digit(group, d)) return std::nullopt;
      ++digits;
      ++i;
    }
    if (i < n) {
      const auto u = unit_value(chars[i]);
      if (!u) return std::nullopt;
      if (last_unit && *u >= *last_unit) return std::nullopt;
      uint64_t part = digits > 0 ? group : 1;
      if (!mul_to(part, *u) || !add_to(total, part)) return std::nullopt;
      last_unit = *u;
      ++i;
      continue;
    }
    // A final group without a unit. A single nonzero digit after a unit counts in the next lower place
    // (3万5 is 35000); otherwise it is added as written (1百05 is 105).
    uint64_t part = group;
    if (last_unit && digits == 1 && group != 0 && first_digit != 0 && !mul_to(part, *last_unit / 10)) {
      return std::nullopt;
    }
    if (!add_to(total, part)) return std::nullopt;
  }
  return total;
}

std::optional<std::string> parse_zh_frac(std::u32string_view chars) {
  std::string digits;
  digits.reserve(chars.size());
  for (char32_t c : chars) {
    if (c == U'两') return std::nullopt;
    const auto d = zh_digit_value(c);
    if (!d) return std::nullopt;
    digits.push_back(static_cast<char>('0' + *d));
  }
  return digits;
}

std::optional<size_t> unit_len_at(std::u32string_view chars, size_t i) {
  if (i >= chars.size()) return std::nullopt;
  const auto pair = chars.substr(i, 2);
  if (pair.size() == 2 &&
      std::find(TWO_CHAR_UNITS.begin(), TWO_CHAR_UNITS.end(), pair) != TWO_CHAR_UNITS.end()) {
    return 2;
  }
  if (MEASURE_WORDS.find(chars[i]) != std::u32string_view::npos) return 1;
  return std::nullopt;
}

std::string fix_digit_unit_hybrid(std::string_view text) {
  const std::u32string c = vq::unicode::decode(text);
  const size_t n = c.size();
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < n) {
    if (!is_ascii_digit(c[i])) {
      vq::unicode::append_utf8(out, c[i]);
      ++i;
      continue;
    }
    size_t j = i;
    while (j < n && is_ascii_digit(c[j])) ++j;
    const std::u32string_view digits = std::u32string_view(c).substr(i, j - i);
    const bool is_fraction = i >= 2 && c[i - 1] == U'.' && is_ascii_digit(c[i - 2]);
    if (!is_fraction && j < n) {
      const auto unit = hybrid_unit_value(c[j]);
      if (unit && (j + 1 == n || !blocks_hybrid(c[j + 1]))) {
        auto v = ascii_number(digits);
        if (v && mul_to(*v, *unit)) {
          out += std::to_string(*v);
          i = j + 1;
          continue;
        }
      }
    }
    append_chars(out, digits);
    i = j;
  }
  return out;
}

bool is_numeral_char(char32_t c) { return is_numeral(c) || c == U'〇'; }

std::vector<bool> number_mask(std::u32string_view c) {
  // Units that follow a number in speech without being measure words of the conversion.
  constexpr std::u32string_view QUANTITY_UNITS = U"毛角分亿刻点月日时";
  const size_t n = c.size();
  std::vector<bool> mask(n, false);
  const auto mark = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < n; ++k) mask[k] = true;
  };
  const auto run_end = [&](size_t from) {
    while (from < n && is_numeral(c[from])) ++from;
    return from;
  };
  const auto joined_to_digit = [](char32_t ch) { return is_ascii_digit(ch) || ch == U'〇'; };

  size_t i = 0;
  while (i < n) {
    if (c.substr(i, PER_CENT_PREFIX.size()) == PER_CENT_PREFIX) {
      const size_t start = i + PER_CENT_PREFIX.size();
      const size_t e = run_end(start);
      if (e > start && parse_zh_int(c.substr(start, e - start))) {
        mark(i, e);
        i = start;  // the numeral itself is read below, with any 点 and fraction after it
        continue;
      }
    }
    if (!is_numeral(c[i])) {
      ++i;
      continue;
    }
    const size_t e = run_end(i);
    const std::u32string_view run = c.substr(i, e - i);
    const bool reads = parse_zh_int(run).has_value();
    // Two or more numeral characters are a number even where no case converts them (十万零十).
    bool number = run.size() >= 2 || (i > 0 && joined_to_digit(c[i - 1])) || (e < n && joined_to_digit(c[e]));
    size_t end = e;
    if (reads && e < n && c[e] == DECIMAL_POINT) {
      const size_t f = run_end(e + 1);
      if (f > e + 1 && parse_zh_frac(c.substr(e + 1, f - e - 1))) {
        number = true;
        end = f;
      }
    }
    if (end == e) {
      if (const auto len = unit_len_at(c, e)) {
        number = true;
        end = e + *len;
      } else if (e < n && QUANTITY_UNITS.find(c[e]) != std::u32string_view::npos) {
        number = true;
        end = e + 1;
      }
    }
    if (number) mark(i, end);
    i = e;
  }
  return mask;
}

std::string normalize_zh_numbers(std::string_view text) {
  const std::u32string chars = vq::unicode::decode(text);
  return fix_digit_unit_hybrid(Scanner(chars, nullptr).run());
}

std::string normalize_zh_numbers_with(std::string_view text, const WordPredicate& is_word) {
  const std::u32string chars = vq::unicode::decode(text);
  return Scanner(chars, &is_word).run();
}

}  // namespace numerals
