// The set-once globals LEXICON and USER_CONFIG, the loader, and the three read-only queries.

#include "voxquill/lexicon.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "voxquill/diag.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace fs = std::filesystem;
namespace uni = vq::unicode;

namespace {

// Both records are allocated once and intentionally never freed: readers hold plain pointers to them for
// the life of the process.
std::atomic<const Lexicon*> g_lexicon{nullptr};
std::atomic<const UserConfigProvider*> g_user_config{nullptr};

LexiconHit not_found() { return LexiconHit{}; }

}  // namespace

// ---- globals ------------------------------------------------------------------------------------------

const Lexicon* current() { return g_lexicon.load(std::memory_order_acquire); }

bool is_loaded() { return current() != nullptr; }

bool store(Lexicon lex) {
  auto* fresh = new Lexicon(std::move(lex));
  const Lexicon* expected = nullptr;
  if (g_lexicon.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return true;
  }
  delete fresh;
  return false;
}

bool install_user_config(UserConfigProvider provider) {
  if (!provider) return false;
  auto* fresh = new UserConfigProvider(std::move(provider));
  const UserConfigProvider* expected = nullptr;
  if (g_user_config.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel,
                                            std::memory_order_acquire)) {
    return true;
  }
  delete fresh;
  return false;
}

LexiconUserConfig current_user_config() {
  const UserConfigProvider* provider = g_user_config.load(std::memory_order_acquire);
  if (provider == nullptr) return LexiconUserConfig{};
  return (*provider)();
}

// ---- loading ------------------------------------------------------------------------------------------

void run_loader(const std::vector<fs::path>& candidates) {
  auto pack = load_first(candidates);
  if (!pack) return;
  const size_t zh = pack->lexicon.zh_word_count();
  const size_t en = pack->lexicon.en_word_count();
  // A record stored meanwhile by another loader wins; this one is dropped, but the line is written anyway.
  store(std::move(pack->lexicon));
  vq::diag::line("lexicon", "loaded zh=" + std::to_string(zh) + " en=" + std::to_string(en) + " from " +
                                quote_path(pack->folder));
}

// ---- queries ------------------------------------------------------------------------------------------

LexiconHit lookup(const Lexicon* lex, std::string_view word) {
  if (lex == nullptr) return not_found();
  const std::string_view trimmed = uni::trim(word);
  if (trimmed.empty()) return not_found();
  if (const auto zh = lex->zh_word(trimmed)) {
    return LexiconHit{true, std::string("zh"), zh->rank, std::string(zh->pos_tag())};
  }
  if (const auto en = lex->en_word(uni::ascii_lower(trimmed))) {
    return LexiconHit{true, std::string("en"), *en, std::string()};
  }
  return not_found();
}

std::vector<std::string> sample(const Lexicon* lex, std::string_view pack, uint64_t n) {
  if (lex == nullptr || (pack != "zh" && pack != "en")) return {};
  using Candidate = std::pair<std::string_view, uint8_t>;
  std::vector<Candidate> candidates;
  if (pack == "zh") {
    lex->for_each_zh_word([&](std::string_view word, const ZhEntry& entry) {
      if (uni::char_count(word) >= 2) candidates.emplace_back(word, entry.rank);
    });
  } else {
    static constexpr std::array<std::string_view, 15> CONTRACTION_STEMS = {
        "didn",  "wasn",  "aren",  "hasn",  "hadn",   "doesn",  "weren",  "haven",
        "mustn", "needn", "gonna", "wanna", "wouldn", "couldn", "shouldn"};
    lex->for_each_en_word([&](std::string_view word, uint8_t rank) {
      if (word.size() < 4) return;
      if (std::find(CONTRACTION_STEMS.begin(), CONTRACTION_STEMS.end(), word) != CONTRACTION_STEMS.end())
        return;
      candidates.emplace_back(word, rank);
    });
  }
  const uint64_t wanted =
      n > std::numeric_limits<uint64_t>::max() / 8 ? std::numeric_limits<uint64_t>::max() : 8 * n;
  const size_t k = static_cast<size_t>(std::min<uint64_t>(wanted, candidates.size()));
  const auto better = [](const Candidate& a, const Candidate& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  };
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(k), candidates.end(),
                    better);
  const uint64_t divisor = n == 0 ? 1 : n;
  const size_t step = std::max<size_t>(1, static_cast<size_t>(k / divisor));
  std::vector<std::string> out;
  for (size_t i = 0; i < k && out.size() < n; i += step) out.emplace_back(candidates[i].first);
  return out;
}

LexiconStatus status(const Lexicon* lex) {
  if (lex == nullptr) return LexiconStatus{};
  return LexiconStatus{true, lex->zh_word_count(), lex->en_word_count(), lex->bias_terms};
}

LexiconHit lookup(std::string_view word) { return lookup(current(), word); }
std::vector<std::string> sample(std::string_view pack, uint64_t n) { return sample(current(), pack, n); }
LexiconStatus status() { return status(current()); }

}  // namespace lexicon

// ---- JSON forms ---------------------------------------------------------------------------------------

namespace vq::json {

Result<lexicon::LexiconHit> Codec<lexicon::LexiconHit>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LexiconHit", RecordReader::Forms::ObjectOnly));
  VQ_TRY(found, r.required<bool>("found"));
  VQ_TRY(pack, r.required<std::optional<std::string>>("pack"));
  VQ_TRY(rank, r.required<uint8_t>("rank"));
  VQ_TRY(pos, r.required<std::string>("pos"));
  VQ_TRY_VOID(r.finish());
  return lexicon::LexiconHit{found, std::move(pack), rank, std::move(pos)};
}

Value Codec<lexicon::LexiconHit>::write(const lexicon::LexiconHit& hit) {
  Value o = Value::object();
  o["found"] = hit.found;
  o["pack"] = hit.pack ? Value(*hit.pack) : Value(nullptr);
  o["rank"] = static_cast<unsigned>(hit.rank);
  o["pos"] = hit.pos;
  return o;
}

Result<lexicon::LexiconStatus> Codec<lexicon::LexiconStatus>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LexiconStatus", RecordReader::Forms::ObjectOnly));
  VQ_TRY(loaded, r.required<bool>("loaded"));
  VQ_TRY(zh, r.required<uint64_t>("zhEntries"));
  VQ_TRY(en, r.required<uint64_t>("enEntries"));
  VQ_TRY(bias, r.required<std::vector<std::string>>("biasCore"));
  VQ_TRY_VOID(r.finish());
  return lexicon::LexiconStatus{loaded, zh, en, std::move(bias)};
}

Value Codec<lexicon::LexiconStatus>::write(const lexicon::LexiconStatus& s) {
  Value o = Value::object();
  o["loaded"] = s.loaded;
  o["zhEntries"] = s.zh_entries;
  o["enEntries"] = s.en_entries;
  o["biasCore"] = vq::json::write(s.bias_core);
  return o;
}

}  // namespace vq::json
