// The lexicon pack and the user's vocabulary, as the text core sees them.
//
// A lexicon pack is a folder with four files: lex-zh.tsv.gz (common Chinese words with pinyin, rank and
// part-of-speech tag), lex-en.tsv.gz (common English words with a rank), bias-core.txt (bias terms and
// built-in "heard=written" rules) and MANIFEST.json (which enables destructive disfluency clean-up). The
// pack is loaded once by the synchronous loader `run_loader`, which the application's start-up runs as a
// task of its runtime, into one `Lexicon` that the set-once global LEXICON publishes; until then (and for
// good when no pack loads) every reader gets a null pointer and takes its path without the pack. Readers
// never lock. The text core starts no threads of its own.
//
// The user's glossary text and lexicon language reach the text core only through a provider function that
// the application installs once into the set-once global USER_CONFIG. The application's provider takes the
// settings lock on the caller's thread, so functions that read the user configuration (the global forms of
// engine_hotwords, llm_vocab, llm_vocab_terms, vocab_hint) must not be called while that lock is held.
//
// Every algorithm has an explicit-input form taking `const Lexicon*` (null = no pack) and, where it needs
// one, the user configuration; the functions without those arguments are thin wrappers over the globals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace lexicon {

// ---- containers -------------------------------------------------------------------------------------

// Hash for string-keyed maps that can be searched with a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class T>
using StringMap = std::unordered_map<std::string, T, StringHash, std::equal_to<>>;

// A (left side, right side) rule: what the recognizer hears, and what should be written.
using Rule = std::pair<std::string, std::string>;

// ---- the pack -----------------------------------------------------------------------------------------

// Fixed thresholds of the pack.
// Multi-character words ranked below this stay out of the pinyin index.
inline constexpr uint8_t PINYIN_INDEX_MIN_RANK = 96;
// The cap of Lexicon::max_word_chars.
inline constexpr size_t MAX_WORD_CHARS_LIMIT = 6;
// A Chinese word of at least this frequency class (zipf 3.5: about the 20,000 most frequent words of the
// generator's source) is a frequent word, whatever its rank and tag.
inline constexpr uint8_t FREQUENT_WORD_MIN_CLASS = 35;
// A word above this rank counts as frequent too (packs without frequency classes rank by frequency alone).
inline constexpr uint8_t FREQUENT_WORD_RANK_ABOVE = 149;

// File names inside a pack folder.
inline constexpr std::string_view ZH_FILE = "lex-zh.tsv.gz";
inline constexpr std::string_view EN_FILE = "lex-en.tsv.gz";
inline constexpr std::string_view BIAS_FILE = "bias-core.txt";
inline constexpr std::string_view MANIFEST_FILE = "MANIFEST.json";

// One Chinese word's entry.
struct ZhEntry {
  // Part-of-speech tag: up to four ASCII letters a–z, padded with zero bytes; all zero = no tag.
  std::array<char, 4> pos{};
  // 0 to 255; a higher rank is preferred everywhere.
  uint8_t rank = 0;
  // How often the word occurs in the pack's source text, whatever its rank: 10 × log10 of its occurrences
  // per billion words, rounded (10 × its zipf value). 0 = not given (packs of the first format have none).
  // The rank decides what may replace heard text; the frequency class decides what is protected.
  uint8_t frequency = 0;

  // The tag letters (the bytes before the first zero byte); empty when there is no tag.
  std::string_view pos_tag() const;

  friend bool operator==(const ZhEntry&, const ZhEntry&) = default;
};

// One entry of a pinyin-index bucket: a word of the pack and the rank of its line. The word views the
// record it came from.
struct PinyinEntry {
  std::string_view word;
  uint8_t rank = 0;

  friend bool operator==(const PinyinEntry&, const PinyinEntry&) = default;
};

class Lexicon;

namespace detail {
// A text of a Lexicon's arena: its byte offset and length, with one byte of payload (a rank) beside the
// length. A length of LONG_TEXT or more is stored as 4 bytes right before the text.
struct ArenaRef {
  static constexpr uint32_t LONG_TEXT = 0xFFFFFF;
  uint32_t offset = 0;
  uint32_t length_and_payload = 0;
  uint8_t payload() const { return static_cast<uint8_t>(length_and_payload >> 24); }
};

// An open-addressing table of record ids (linear probing). A slot holds id + 1 in its low `id_bits` bits
// and the high bits of the key's hash above them; 0 is an empty slot.
struct SlotTable {
  std::vector<uint32_t> slots;
  uint32_t id_bits = 0;
  size_t used = 0;
};

// 12 bytes; the word's frequency class is kept beside the records (Lexicon::zh_frequency_), since with it
// inside, the padding made each record 16 bytes (6 MB of a pack's 379,000 words instead of 4.5 + 0.4).
struct ZhRecord {
  ArenaRef word;  // payload: rank
  std::array<char, 4> pos{};
};
struct CharRecord {
  char32_t c = 0;
  ArenaRef readings;
};
struct KeyRecord {
  ArenaRef key;
  uint32_t first = 0;  // the key's entries are pinyin_entries_[first, next key's first)
};
}  // namespace detail

// One list of the pinyin index, in its stored order (rank, highest first; equal ranks in file order). A
// view: valid while its Lexicon lives. A default bucket is empty.
class PinyinBucket {
 public:
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = PinyinEntry;
    using difference_type = std::ptrdiff_t;
    using reference = PinyinEntry;
    using pointer = void;
    iterator() = default;
    PinyinEntry operator*() const;
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    friend class PinyinBucket;
    iterator(const PinyinBucket* bucket, size_t at) : bucket_(bucket), at_(at) {}
    const PinyinBucket* bucket_ = nullptr;
    size_t at_ = 0;
  };

  PinyinBucket() = default;
  size_t size() const { return end_ - begin_; }
  bool empty() const { return begin_ == end_; }
  PinyinEntry operator[](size_t i) const;
  PinyinEntry front() const { return (*this)[0]; }
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  friend class Lexicon;
  PinyinBucket(const Lexicon* lex, uint32_t begin, uint32_t end) : lex_(lex), begin_(begin), end_(end) {}
  const Lexicon* lex_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t end_ = 0;
};

// The loaded pack. One instance lives for the life of the process and never changes once published; a
// LexiconBuilder (or load_from) makes one.
class Lexicon {
 public:
  // bias-core.txt: bias terms in file order (duplicates kept) and built-in rules in file order.
  std::vector<std::string> bias_terms;
  std::vector<Rule> builtin_rules;
  // Greatest character count of any Chinese word (at least 1), limited to 6.
  size_t max_word_chars = 1;
  // MANIFEST.json carries disfluency metadata version 2 with min_rank 8.
  bool disfluency_enabled = false;

  // Chinese words: every parsed line of lex-zh.tsv.gz, a later line for the same word replacing the
  // earlier entry. Looked up exactly as written.
  std::optional<ZhEntry> zh_word(std::string_view word) const;
  bool has_zh_word(std::string_view word) const { return zh_word(word).has_value(); }
  // A word of two or more characters that is frequent in the pack's source text (frequency class 35 or
  // more, or rank above 149): such a word is never replaced by a vocabulary term, never a suspect, and the
  // lexicon stage changes no character of it.
  bool is_frequent_word(std::string_view word) const;
  size_t zh_word_count() const;
  // Every word with its entry, in no particular order.
  void for_each_zh_word(const std::function<void(std::string_view word, const ZhEntry& entry)>& f) const;

  // One-character words with a non-empty pinyin field: the readings of the character ("xing/hang", primary
  // first); nothing when the character has none.
  std::optional<std::string_view> char_readings(char32_t c) const;
  void for_each_char_readings(const std::function<void(char32_t c, std::string_view readings)>& f) const;

  // Words of two or more characters with rank >= 96 and a non-empty pinyin field, keyed by that field
  // ("zhong'guo"); each bucket sorted by rank, highest first, equal ranks in file order. An absent key
  // gives an empty bucket (a stored bucket is never empty).
  PinyinBucket pinyin_bucket(std::string_view key) const;
  void for_each_pinyin_bucket(
      const std::function<void(std::string_view key, const PinyinBucket& bucket)>& f) const;

  // English words: every parsed line of lex-en.tsv.gz, word (as written) → rank, a later line replacing
  // an earlier one. Looked up exactly as written.
  std::optional<uint8_t> en_word(std::string_view word) const;
  size_t en_word_count() const;
  void for_each_en_word(const std::function<void(std::string_view word, uint8_t rank)>& f) const;

 private:
  friend class LexiconBuilder;
  friend class PinyinBucket;

  std::string_view text(const detail::ArenaRef& ref) const;
  std::optional<uint32_t> find_zh(std::string_view word, size_t hash) const;
  std::optional<uint32_t> find_key(std::string_view key, size_t hash) const;
  std::optional<uint32_t> find_char(char32_t c, size_t hash) const;
  std::optional<uint32_t> find_en(std::string_view word, size_t hash) const;

  // Every word, reading and key, back to back; the records below point into it.
  std::string arena_;
  std::vector<detail::ZhRecord> zh_;
  std::vector<uint8_t> zh_frequency_;  // the frequency class of zh_[i]
  detail::SlotTable zh_slots_;
  std::vector<detail::CharRecord> chars_;
  detail::SlotTable char_slots_;
  // Keys in order of first appearance, then one sentinel whose `first` ends the last bucket.
  std::vector<detail::KeyRecord> keys_;
  detail::SlotTable key_slots_;
  // The words of every bucket, bucket after bucket, each in rank order (payload: the line's rank).
  std::vector<detail::ArenaRef> pinyin_entries_;
  std::vector<detail::ArenaRef> en_;  // payload: rank
  detail::SlotTable en_slots_;
};

// Builds the word tables of a Lexicon: line by line as the loader does, or entry by entry (tests, tools).
// Later entries replace earlier ones exactly as later lines do; finish() sorts the pinyin buckets and caps
// max_word_chars. The bias lists and the clean-up flag are plain fields of the result.
class LexiconBuilder {
 public:
  LexiconBuilder() = default;
  // Starts from everything `from` holds (its words, readings, buckets, bias lists and flags).
  explicit LexiconBuilder(const Lexicon& from);

  // Room for this many bytes of words and readings (a hint; the arena grows past it when needed).
  void reserve_text(size_t bytes);

  // One line of lex-zh.tsv.gz / lex-en.tsv.gz (without its line end); a line without TAB is skipped.
  void add_zh_line(std::string_view line);
  void add_en_line(std::string_view line);

  // Single entries, outside the line rules: a character's readings, one pinyin-index entry (its word need
  // not be a Chinese word), an English word.
  void set_char_readings(char32_t c, std::string_view readings);
  void add_pinyin_entry(std::string_view key, std::string_view word, uint8_t rank);
  void set_en_word(std::string_view word, uint8_t rank);

  Lexicon finish() &&;

 private:
  detail::ArenaRef append(std::string_view text, uint8_t payload);
  detail::ArenaRef zh_word_ref(std::string_view word, const ZhEntry& entry);
  void add_pinyin_entry(std::string_view key, detail::ArenaRef word, uint8_t rank);
  uint32_t key_id(std::string_view key);

  Lexicon lex_;
  // Pinyin-index entries in the order added: (key id, word with the rank as payload).
  std::vector<std::pair<uint32_t, detail::ArenaRef>> pending_;
};

// MANIFEST.json as read.
struct DisfluencyMetadata {
  uint32_t version = 0;
  uint8_t min_rank = 0;
  friend bool operator==(const DisfluencyMetadata&, const DisfluencyMetadata&) = default;
};
struct LexiconManifest {
  std::optional<DisfluencyMetadata> disfluency;  // missing or null = absent
  friend bool operator==(const LexiconManifest&, const LexiconManifest&) = default;
};

// The manifest values that enable destructive clean-up.
inline constexpr uint32_t DISFLUENCY_VERSION = 2;
inline constexpr uint8_t DISFLUENCY_MIN_RANK = 8;

// Parses the manifest text (a JSON object; unknown keys ignored at both levels).
vq::Result<LexiconManifest> parse_manifest(std::string_view text);
// True exactly when `disfluency` is present with version 2 and min_rank 8.
bool manifest_enables_disfluency(const LexiconManifest& manifest);

// ---- user configuration -------------------------------------------------------------------------------

// What the application's provider returns.
struct LexiconUserConfig {
  std::string vocabulary;            // the user's glossary text
  std::string lexicon_mode = "all";  // "zh", "en" or "all"; anything else = no lexicon language

  friend bool operator==(const LexiconUserConfig&, const LexiconUserConfig&) = default;
};

using UserConfigProvider = std::function<LexiconUserConfig()>;

// ---- query results ------------------------------------------------------------------------------------

// The result of lookup. JSON keys in order: found, pack, rank, pos.
struct LexiconHit {
  bool found = false;
  std::optional<std::string> pack;  // "zh" or "en" when found
  uint8_t rank = 0;
  std::string pos;  // the Chinese entry's tag letters, else ""

  friend bool operator==(const LexiconHit&, const LexiconHit&) = default;
};

// The result of status. JSON keys in order: loaded, zhEntries, enEntries, biasCore.
struct LexiconStatus {
  bool loaded = false;
  uint64_t zh_entries = 0;
  uint64_t en_entries = 0;
  std::vector<std::string> bias_core;

  friend bool operator==(const LexiconStatus&, const LexiconStatus&) = default;
};

// ---- vocabulary ---------------------------------------------------------------------------------------

// One vocabulary term as its characters (Unicode scalar values).
struct VocabularyTerm {
  std::u32string chars;

  // The term as UTF-8 text.
  std::string text() const;

  friend bool operator==(const VocabularyTerm&, const VocabularyTerm&) = default;
};

// Fixed caps of the vocabulary lists.
inline constexpr size_t ENGINE_HOTWORD_CAP = 32;
inline constexpr size_t LLM_VOCAB_CAP = 100;

// A CJK ideograph: U+4E00–U+9FFF, U+3400–U+4DBF, U+20000–U+2A6DF, U+F900–U+FAFF. Chinese punctuation, kana
// and Hangul are not.
constexpr bool is_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0xF900 && c <= 0xFAFF);
}
// True when at least one character of the text passes is_cjk.
bool contains_cjk(std::string_view text);

// The glossary text split into terms and rules, both in text order, duplicates kept.
struct UserEntries {
  std::vector<std::string> terms;
  std::vector<Rule> rules;

  friend bool operator==(const UserEntries&, const UserEntries&) = default;
};

// Entries are separated by LF , ; ， ；  and trimmed; "heard=written" (or ＝) is a rule whose right side is
// also a term; a rule with an empty side is dropped.
UserEntries parse_user_entries(std::string_view text);

// The user's terms followed by the pack's bias terms (those not already listed, ignoring ASCII case), cut
// to `cap` terms and joined by ", ".
std::string bias_terms_capped(const Lexicon* lex, std::string_view glossary, size_t cap);

// Explicit-input forms of the vocabulary lists.
std::string engine_hotwords(const Lexicon* lex, const LexiconUserConfig& config);  // cap 32
std::string llm_vocab(const Lexicon* lex, const LexiconUserConfig& config);        // cap 100
std::vector<VocabularyTerm> llm_vocab_terms(const Lexicon* lex, const LexiconUserConfig& config);
std::string vocab_hint(const Lexicon* lex, const LexiconUserConfig& config, std::string_view prompt);

// The fixed text of the vocabulary paragraph that vocab_hint appends.
inline constexpr std::string_view VOCAB_HINT_LABEL = "常用词表：";
inline constexpr std::string_view VOCAB_HINT_RULE =
    "若输入中的片段是词表词的跨字符集音译或转写形式，且上下文明显对应，"
    "恢复成词表中的原字面写法；允许跨字符集替换。"
    "词表外的词不因相似发音获得授权；不确定时保持原样。";

// Global forms: the current pack and one call of the installed provider per call.
std::string engine_hotwords();
std::string llm_vocab();
std::vector<VocabularyTerm> llm_vocab_terms();
std::string vocab_hint(std::string_view prompt);

// ---- loading ------------------------------------------------------------------------------------------

// The first candidate folder holding lex-zh.tsv.gz (anything the file system reports at that path,
// following symbolic links); nothing when none does.
std::optional<std::filesystem::path> find_pack_dir(const std::vector<std::filesystem::path>& candidates);

// The text of the first gzip member of the file, split into lines at LF (a CR before the LF removed). Any
// open error, gzip error (including a truncated member) or invalid UTF-8 fails the whole file.
vq::Result<std::vector<std::string>> read_gz_lines(const std::filesystem::path& path);

// Field readers of the pack's TSV lines.
// Rank: digits with an optional leading "+", 0 to 255; anything else reads as 0.
uint8_t parse_rank(std::string_view field);
// Tag: 1 to 4 letters a–z; anything else is no tag (all zero).
std::array<char, 4> parse_pos(std::string_view field);

// Bias-core text → (bias terms, built-in rules). Invalid UTF-8 counts as an empty file.
struct BiasCore {
  std::vector<std::string> terms;
  std::vector<Rule> rules;
  friend bool operator==(const BiasCore&, const BiasCore&) = default;
};
BiasCore parse_bias_core(std::string_view text);

// Adds the lines of the two word files to a record (no file access), as LexiconBuilder(lex) with one
// add_*_line per line. After each call the record keeps the field promises above: pinyin buckets sorted by
// rank, max_word_chars capped.
void add_zh_lines(Lexicon& lex, const std::vector<std::string>& lines);
void add_en_lines(Lexicon& lex, const std::vector<std::string>& lines);

// Builds the record from the four files of `folder`. Fails only when one of the two gzip files fails to
// read. Writes the manifest diagnostics ("[lexicon] cannot read ...", "[lexicon] disfluency metadata
// mismatch ...").
vq::Result<Lexicon> load_from(const std::filesystem::path& folder);

// A path as a double-quoted, escaped string for diagnostic lines.
std::string quote_path(const std::filesystem::path& path);

// The loader's work without the global: finds the pack and loads it, writing the "no pack found" or "load
// failed" line; nothing when no record was built.
struct LoadedPack {
  Lexicon lexicon;
  std::filesystem::path folder;
};
std::optional<LoadedPack> load_first(const std::vector<std::filesystem::path>& candidates);

// The loader: load_first, store into LEXICON (discarded when one is already stored), then the
// "[lexicon] loaded zh=N en=M from \"folder\"" line. Runs synchronously on the caller's thread; the caller
// chooses the thread (start-up hands it to a worker of the runtime and skips it once LEXICON is set).
void run_loader(const std::vector<std::filesystem::path>& candidates);

// ---- globals ------------------------------------------------------------------------------------------

// The published pack, or nullptr while LEXICON is empty (acquire read).
const Lexicon* current();
// True once LEXICON holds the pack.
bool is_loaded();
// Publishes the pack (release). The first store wins; a later one is discarded and returns false.
bool store(Lexicon lex);

// Installs the provider into USER_CONFIG. The first installation wins; a later one (or an empty function)
// is discarded and returns false.
bool install_user_config(UserConfigProvider provider);
// Calls the installed provider once, or returns the default record when none is installed.
LexiconUserConfig current_user_config();

// ---- queries ------------------------------------------------------------------------------------------

// Explicit-input forms.
LexiconHit lookup(const Lexicon* lex, std::string_view word);
std::vector<std::string> sample(const Lexicon* lex, std::string_view pack, uint64_t n);
LexiconStatus status(const Lexicon* lex);

// Global forms (the lexicon_lookup, lexicon_sample and lexicon_status commands).
LexiconHit lookup(std::string_view word);
std::vector<std::string> sample(std::string_view pack, uint64_t n);
LexiconStatus status();

}  // namespace lexicon

// JSON forms sent to the front end.
template <>
struct vq::json::Codec<lexicon::LexiconHit> {
  static vq::Result<lexicon::LexiconHit> read(const Value& v);
  static Value write(const lexicon::LexiconHit& hit);
};
template <>
struct vq::json::Codec<lexicon::LexiconStatus> {
  static vq::Result<lexicon::LexiconStatus> read(const Value& v);
  static Value write(const lexicon::LexiconStatus& status);
};
