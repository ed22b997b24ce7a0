// The word tables of a Lexicon: their queries, and the builder that fills them.

#include <algorithm>

#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace uni = vq::unicode;

// ---- queries ------------------------------------------------------------------------------------------

PinyinEntry PinyinBucket::iterator::operator*() const { return (*bucket_)[at_]; }

PinyinEntry PinyinBucket::operator[](size_t i) const {
  const detail::StoredPinyinEntry& e = (*list_)[i];
  return PinyinEntry{e.word, e.rank};
}

std::optional<ZhEntry> Lexicon::zh_word(std::string_view word) const {
  const auto it = zh_words_.find(word);
  if (it == zh_words_.end()) return std::nullopt;
  return it->second;
}

size_t Lexicon::zh_word_count() const { return zh_words_.size(); }

void Lexicon::for_each_zh_word(const std::function<void(std::string_view, const ZhEntry&)>& f) const {
  for (const auto& [word, entry] : zh_words_) f(word, entry);
}

std::optional<std::string_view> Lexicon::char_readings(char32_t c) const {
  const auto it = char_pinyin_.find(c);
  if (it == char_pinyin_.end()) return std::nullopt;
  return std::string_view(it->second);
}

size_t Lexicon::char_readings_count() const { return char_pinyin_.size(); }

void Lexicon::for_each_char_readings(const std::function<void(char32_t, std::string_view)>& f) const {
  for (const auto& [c, readings] : char_pinyin_) f(c, readings);
}

PinyinBucket Lexicon::pinyin_bucket(std::string_view key) const {
  const auto it = pinyin_index_.find(key);
  if (it == pinyin_index_.end()) return PinyinBucket();
  return PinyinBucket(&it->second);
}

size_t Lexicon::pinyin_key_count() const { return pinyin_index_.size(); }

void Lexicon::for_each_pinyin_bucket(
    const std::function<void(std::string_view, const PinyinBucket&)>& f) const {
  for (const auto& [key, list] : pinyin_index_) f(key, PinyinBucket(&list));
}

std::optional<uint8_t> Lexicon::en_word(std::string_view word) const {
  const auto it = en_words_.find(word);
  if (it == en_words_.end()) return std::nullopt;
  return it->second;
}

size_t Lexicon::en_word_count() const { return en_words_.size(); }

void Lexicon::for_each_en_word(const std::function<void(std::string_view, uint8_t)>& f) const {
  for (const auto& [word, rank] : en_words_) f(word, rank);
}

// ---- building -----------------------------------------------------------------------------------------

namespace {

// The first four TAB-separated fields of a line (later fields are ignored, so the fourth ends at the next
// TAB), without allocating: this runs once per line of a pack of several hundred thousand lines.
struct TabFields {
  std::array<std::string_view, 4> field{};
  size_t count = 0;
};
TabFields split_tabs(std::string_view line) {
  TabFields out;
  size_t start = 0;
  while (out.count < out.field.size()) {
    const size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.field[out.count++] = line.substr(start);
      break;
    }
    out.field[out.count++] = line.substr(start, tab - start);
    start = tab + 1;
  }
  return out;
}

}  // namespace

LexiconBuilder::LexiconBuilder(const Lexicon& from) : lex_(from) {}

void LexiconBuilder::set_zh_word(std::string_view word, const ZhEntry& entry) {
  lex_.max_word_chars = std::max(lex_.max_word_chars, uni::char_count(word));
  lex_.zh_words_.insert_or_assign(std::string(word), entry);
}

void LexiconBuilder::set_char_readings(char32_t c, std::string_view readings) {
  lex_.char_pinyin_.insert_or_assign(c, std::string(readings));
}

void LexiconBuilder::add_pinyin_entry(std::string_view key, std::string_view word, uint8_t rank) {
  auto it = lex_.pinyin_index_.find(key);
  if (it == lex_.pinyin_index_.end())
    it = lex_.pinyin_index_.emplace(std::string(key), std::vector<detail::StoredPinyinEntry>{}).first;
  it->second.push_back(detail::StoredPinyinEntry{std::string(word), rank});
}

void LexiconBuilder::set_en_word(std::string_view word, uint8_t rank) {
  lex_.en_words_.insert_or_assign(std::string(word), rank);
}

void LexiconBuilder::add_zh_line(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return;
  const TabFields fields = split_tabs(line);
  const std::string_view word = fields.field[0];
  const uint8_t rank = parse_rank(fields.field[1]);
  const std::string_view pinyin = fields.count > 2 ? fields.field[2] : std::string_view();
  const std::array<char, 4> pos = fields.count > 3 ? parse_pos(fields.field[3]) : std::array<char, 4>{};

  const size_t chars = uni::char_count(word);
  if (chars == 1 && !pinyin.empty()) {
    size_t at = 0;
    set_char_readings(uni::decode_at(word, at), pinyin);
  } else if (chars >= 2 && rank >= PINYIN_INDEX_MIN_RANK && !pinyin.empty()) {
    add_pinyin_entry(pinyin, word, rank);
  }
  set_zh_word(word, ZhEntry{pos, rank});
}

void LexiconBuilder::add_en_line(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;
  const std::string_view rest = line.substr(tab + 1);
  set_en_word(line.substr(0, tab), parse_rank(rest.substr(0, rest.find('\t'))));
}

Lexicon LexiconBuilder::finish() && {
  // Buckets by rank (stable, so equal ranks stay in line order) and the word-length cap.
  for (auto& [key, bucket] : lex_.pinyin_index_) {
    std::stable_sort(bucket.begin(), bucket.end(),
                     [](const detail::StoredPinyinEntry& a, const detail::StoredPinyinEntry& b) {
                       return a.rank > b.rank;
                     });
  }
  lex_.max_word_chars = std::min(lex_.max_word_chars, MAX_WORD_CHARS_LIMIT);
  return std::move(lex_);
}

void add_zh_lines(Lexicon& lex, const std::vector<std::string>& lines) {
  LexiconBuilder builder(lex);
  for (const auto& line : lines) builder.add_zh_line(line);
  lex = std::move(builder).finish();
}

void add_en_lines(Lexicon& lex, const std::vector<std::string>& lines) {
  LexiconBuilder builder(lex);
  for (const auto& line : lines) builder.add_en_line(line);
  lex = std::move(builder).finish();
}

}  // namespace lexicon
