// The word tables of a Lexicon: their queries, and the builder that fills them.
//
// Every word, reading and pinyin key lives once in one arena string; records hold offsets into it, and
// open-addressing tables of record ids find them. Buckets of the pinyin index are runs of one array.

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace uni = vq::unicode;
using detail::ArenaRef;
using detail::SlotTable;

static_assert(sizeof(detail::ZhRecord) == 12);

namespace {

size_t hash_text(std::string_view s) { return std::hash<std::string_view>{}(s); }

size_t hash_char(char32_t c) {
  uint64_t x = c + 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return static_cast<size_t>(x ^ (x >> 31));
}

uint32_t tag_of(const SlotTable& t, size_t hash) {
  return static_cast<uint32_t>(static_cast<uint64_t>(hash) >> (32 + t.id_bits));
}

// The id whose slot matches `hash` and `is_key(id)`, probing linearly from the hash's home slot.
template <class IsKey>
std::optional<uint32_t> find_slot(const SlotTable& t, size_t hash, IsKey&& is_key) {
  if (t.slots.empty()) return std::nullopt;
  const size_t mask = t.slots.size() - 1;
  const uint32_t id_mask = (uint32_t{1} << t.id_bits) - 1;
  const uint32_t tag = tag_of(t, hash);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t slot = t.slots[i];
    if (slot == 0) return std::nullopt;
    if ((slot >> t.id_bits) == tag) {
      const uint32_t id = (slot & id_mask) - 1;
      if (is_key(id)) return id;
    }
  }
}

void put_slot(SlotTable& t, size_t hash, uint32_t id) {
  const size_t mask = t.slots.size() - 1;
  size_t i = hash & mask;
  while (t.slots[i] != 0) i = (i + 1) & mask;
  t.slots[i] = (tag_of(t, hash) << t.id_bits) | (id + 1);
  ++t.used;
}

// Makes room for one more id (load at most 3/4), re-placing the `count` ids already stored.
template <class HashOf>
void reserve_slot(SlotTable& t, size_t count, HashOf&& hash_of) {
  if ((t.used + 1) * 4 <= t.slots.size() * 3) return;
  const size_t capacity = std::max<size_t>(16, t.slots.size() * 2);
  const auto bits = static_cast<uint32_t>(std::countr_zero(capacity));
  if (bits > 31) throw std::length_error("lexicon table too large");
  t.slots.assign(capacity, 0);
  t.id_bits = bits;
  t.used = 0;
  for (uint32_t id = 0; id < count; ++id) put_slot(t, hash_of(id), id);
}

}  // namespace

// ---- queries ------------------------------------------------------------------------------------------

std::string_view Lexicon::text(const ArenaRef& ref) const {
  uint32_t length = ref.length_and_payload & ArenaRef::LONG_TEXT;
  if (length == ArenaRef::LONG_TEXT) std::memcpy(&length, arena_.data() + ref.offset - 4, 4);
  return std::string_view(arena_.data() + ref.offset, length);
}

std::optional<uint32_t> Lexicon::find_zh(std::string_view word, size_t hash) const {
  return find_slot(zh_slots_, hash, [&](uint32_t id) { return text(zh_[id].word) == word; });
}
std::optional<uint32_t> Lexicon::find_key(std::string_view key, size_t hash) const {
  return find_slot(key_slots_, hash, [&](uint32_t id) { return text(keys_[id].key) == key; });
}
std::optional<uint32_t> Lexicon::find_char(char32_t c, size_t hash) const {
  return find_slot(char_slots_, hash, [&](uint32_t id) { return chars_[id].c == c; });
}
std::optional<uint32_t> Lexicon::find_en(std::string_view word, size_t hash) const {
  return find_slot(en_slots_, hash, [&](uint32_t id) { return text(en_[id]) == word; });
}

PinyinEntry PinyinBucket::iterator::operator*() const { return (*bucket_)[at_]; }

PinyinEntry PinyinBucket::operator[](size_t i) const {
  const ArenaRef& e = lex_->pinyin_entries_[begin_ + i];
  return PinyinEntry{lex_->text(e), e.payload()};
}

std::optional<ZhEntry> Lexicon::zh_word(std::string_view word) const {
  const auto id = find_zh(word, hash_text(word));
  if (!id) return std::nullopt;
  const detail::ZhRecord& r = zh_[*id];
  return ZhEntry{r.pos, r.word.payload(), zh_frequency_[*id]};
}

bool Lexicon::is_frequent_word(std::string_view word) const {
  if (uni::char_count(word) < 2) return false;
  const auto entry = zh_word(word);
  return entry && (entry->rank > FREQUENT_WORD_RANK_ABOVE || entry->frequency >= FREQUENT_WORD_MIN_CLASS);
}

size_t Lexicon::zh_word_count() const { return zh_.size(); }

void Lexicon::for_each_zh_word(const std::function<void(std::string_view, const ZhEntry&)>& f) const {
  for (size_t i = 0; i < zh_.size(); ++i)
    f(text(zh_[i].word), ZhEntry{zh_[i].pos, zh_[i].word.payload(), zh_frequency_[i]});
}

std::optional<std::string_view> Lexicon::char_readings(char32_t c) const {
  const auto id = find_char(c, hash_char(c));
  if (!id) return std::nullopt;
  return text(chars_[*id].readings);
}

void Lexicon::for_each_char_readings(const std::function<void(char32_t, std::string_view)>& f) const {
  for (const auto& r : chars_) f(r.c, text(r.readings));
}

PinyinBucket Lexicon::pinyin_bucket(std::string_view key) const {
  const auto id = find_key(key, hash_text(key));
  if (!id || *id + 1 >= keys_.size()) return PinyinBucket();
  return PinyinBucket(this, keys_[*id].first, keys_[*id + 1].first);
}

void Lexicon::for_each_pinyin_bucket(
    const std::function<void(std::string_view, const PinyinBucket&)>& f) const {
  for (size_t i = 0; i + 1 < keys_.size(); ++i) {
    f(text(keys_[i].key), PinyinBucket(this, keys_[i].first, keys_[i + 1].first));
  }
}

std::optional<uint8_t> Lexicon::en_word(std::string_view word) const {
  const auto id = find_en(word, hash_text(word));
  if (!id) return std::nullopt;
  return en_[*id].payload();
}

size_t Lexicon::en_word_count() const { return en_.size(); }

void Lexicon::for_each_en_word(const std::function<void(std::string_view, uint8_t)>& f) const {
  for (const auto& r : en_) f(text(r), r.payload());
}

// ---- building -----------------------------------------------------------------------------------------

namespace {

// The first five TAB-separated fields of a line (later fields are ignored, so the fifth ends at the next
// TAB), without allocating: this runs once per line of a pack of several hundred thousand lines.
struct TabFields {
  std::array<std::string_view, 5> field{};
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

ArenaRef with_payload(ArenaRef ref, uint8_t payload) {
  ref.length_and_payload = (ref.length_and_payload & ArenaRef::LONG_TEXT) | (uint32_t{payload} << 24);
  return ref;
}

}  // namespace

LexiconBuilder::LexiconBuilder(const Lexicon& from) : lex_(from) {
  // The buckets go back to the list of added entries, to be merged and sorted again by finish().
  for (uint32_t k = 0; k + 1 < lex_.keys_.size(); ++k) {
    for (uint32_t i = lex_.keys_[k].first; i < lex_.keys_[k + 1].first; ++i)
      pending_.emplace_back(k, lex_.pinyin_entries_[i]);
  }
  if (!lex_.keys_.empty()) lex_.keys_.pop_back();
  lex_.pinyin_entries_.clear();
}

void LexiconBuilder::reserve_text(size_t bytes) { lex_.arena_.reserve(lex_.arena_.size() + bytes); }

ArenaRef LexiconBuilder::append(std::string_view text, uint8_t payload) {
  std::string& arena = lex_.arena_;
  const bool long_text = text.size() >= ArenaRef::LONG_TEXT;
  if (arena.size() + text.size() + 4 > UINT32_MAX || text.size() > UINT32_MAX)
    throw std::length_error("lexicon pack too large");
  if (long_text) {
    const auto length = static_cast<uint32_t>(text.size());
    arena.append(reinterpret_cast<const char*>(&length), 4);
  }
  ArenaRef ref;
  ref.offset = static_cast<uint32_t>(arena.size());
  ref.length_and_payload =
      (long_text ? ArenaRef::LONG_TEXT : static_cast<uint32_t>(text.size())) | (uint32_t{payload} << 24);
  arena.append(text);
  return ref;
}

ArenaRef LexiconBuilder::zh_word_ref(std::string_view word, const ZhEntry& entry) {
  lex_.max_word_chars = std::max(lex_.max_word_chars, uni::char_count(word));
  const size_t hash = hash_text(word);
  if (const auto id = lex_.find_zh(word, hash)) {
    detail::ZhRecord& r = lex_.zh_[*id];
    r.word = with_payload(r.word, entry.rank);
    r.pos = entry.pos;
    lex_.zh_frequency_[*id] = entry.frequency;
    return r.word;
  }
  reserve_slot(lex_.zh_slots_, lex_.zh_.size(),
               [&](uint32_t id) { return hash_text(lex_.text(lex_.zh_[id].word)); });
  lex_.zh_.push_back(detail::ZhRecord{append(word, entry.rank), entry.pos});
  lex_.zh_frequency_.push_back(entry.frequency);
  put_slot(lex_.zh_slots_, hash, static_cast<uint32_t>(lex_.zh_.size() - 1));
  return lex_.zh_.back().word;
}

void LexiconBuilder::set_char_readings(char32_t c, std::string_view readings) {
  const size_t hash = hash_char(c);
  if (const auto id = lex_.find_char(c, hash)) {
    detail::CharRecord& r = lex_.chars_[*id];
    if (lex_.text(r.readings) != readings) r.readings = append(readings, 0);
    return;
  }
  reserve_slot(lex_.char_slots_, lex_.chars_.size(),
               [&](uint32_t id) { return hash_char(lex_.chars_[id].c); });
  lex_.chars_.push_back(detail::CharRecord{c, append(readings, 0)});
  put_slot(lex_.char_slots_, hash, static_cast<uint32_t>(lex_.chars_.size() - 1));
}

uint32_t LexiconBuilder::key_id(std::string_view key) {
  const size_t hash = hash_text(key);
  if (const auto id = lex_.find_key(key, hash)) return *id;
  reserve_slot(lex_.key_slots_, lex_.keys_.size(),
               [&](uint32_t id) { return hash_text(lex_.text(lex_.keys_[id].key)); });
  lex_.keys_.push_back(detail::KeyRecord{append(key, 0), 0});
  const auto id = static_cast<uint32_t>(lex_.keys_.size() - 1);
  put_slot(lex_.key_slots_, hash, id);
  return id;
}

void LexiconBuilder::add_pinyin_entry(std::string_view key, std::string_view word, uint8_t rank) {
  const uint32_t k = key_id(key);
  // A word of the pack shares its bytes with its table entry.
  const auto zh = lex_.find_zh(word, hash_text(word));
  const ArenaRef ref = zh ? with_payload(lex_.zh_[*zh].word, rank) : append(word, rank);
  pending_.emplace_back(k, ref);
}

void LexiconBuilder::add_pinyin_entry(std::string_view key, ArenaRef word, uint8_t rank) {
  pending_.emplace_back(key_id(key), with_payload(word, rank));
}

void LexiconBuilder::set_en_word(std::string_view word, uint8_t rank) {
  const size_t hash = hash_text(word);
  if (const auto id = lex_.find_en(word, hash)) {
    lex_.en_[*id] = with_payload(lex_.en_[*id], rank);
    return;
  }
  reserve_slot(lex_.en_slots_, lex_.en_.size(),
               [&](uint32_t id) { return hash_text(lex_.text(lex_.en_[id])); });
  lex_.en_.push_back(append(word, rank));
  put_slot(lex_.en_slots_, hash, static_cast<uint32_t>(lex_.en_.size() - 1));
}

void LexiconBuilder::add_zh_line(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return;
  const TabFields fields = split_tabs(line);
  const std::string_view word = fields.field[0];
  const uint8_t rank = parse_rank(fields.field[1]);
  const std::string_view pinyin = fields.count > 2 ? fields.field[2] : std::string_view();
  const std::array<char, 4> pos = fields.count > 3 ? parse_pos(fields.field[3]) : std::array<char, 4>{};
  // The frequency class: the same number rule as the rank; a pack of the first format has no such field.
  const uint8_t frequency = fields.count > 4 ? parse_rank(fields.field[4]) : 0;

  // The word's entry first, so that an index entry shares its bytes.
  const ArenaRef word_ref = zh_word_ref(word, ZhEntry{pos, rank, frequency});
  const size_t chars = uni::char_count(word);
  if (chars == 1 && !pinyin.empty()) {
    size_t at = 0;
    set_char_readings(uni::decode_at(word, at), pinyin);
  } else if (chars >= 2 && rank >= PINYIN_INDEX_MIN_RANK && !pinyin.empty()) {
    add_pinyin_entry(pinyin, word_ref, rank);
  }
}

void LexiconBuilder::add_en_line(std::string_view line) {
  const size_t tab = line.find('\t');
  if (tab == std::string_view::npos) return;
  const std::string_view rest = line.substr(tab + 1);
  set_en_word(line.substr(0, tab), parse_rank(rest.substr(0, rest.find('\t'))));
}

Lexicon LexiconBuilder::finish() && {
  // Buckets: entries grouped by key (a counting sort, so each bucket keeps the order of addition), then
  // each bucket by rank, highest first, stable so that equal ranks stay in line order.
  std::vector<detail::KeyRecord>& keys = lex_.keys_;
  const size_t key_count = keys.size();
  std::vector<uint32_t> fill(key_count + 1, 0);
  for (const auto& [k, ref] : pending_) ++fill[k + 1];
  for (size_t k = 0; k < key_count; ++k) fill[k + 1] += fill[k];
  for (size_t k = 0; k < key_count; ++k) keys[k].first = fill[k];
  keys.push_back(detail::KeyRecord{ArenaRef{}, static_cast<uint32_t>(pending_.size())});
  std::vector<ArenaRef> entries(pending_.size());
  for (const auto& [k, ref] : pending_) entries[fill[k]++] = ref;
  std::vector<std::pair<uint32_t, ArenaRef>>().swap(pending_);
  const auto by_rank = [](const ArenaRef& a, const ArenaRef& b) { return a.payload() > b.payload(); };
  for (size_t k = 0; k < key_count; ++k) {
    std::stable_sort(entries.begin() + keys[k].first, entries.begin() + keys[k + 1].first, by_rank);
  }
  lex_.pinyin_entries_ = std::move(entries);

  // Spare capacity left by growing is never touched, so it costs address space, not resident memory; a
  // copy of the record is exact.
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
