#include "voxquill/learn_ledger.hpp"

#include <algorithm>

#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace learn_ledger {
namespace {

namespace u = vq::unicode;

bool same_term(std::string_view a, std::string_view b) { return u::eq_ignore_ascii_case(a, b); }

// The glossary's entry separators.
bool is_entry_separator(char32_t c) { return c == U',' || c == U';' || c == U'\uFF0C' || c == U'\uFF1B'; }
bool is_rule_sign(char32_t c) { return c == U'=' || c == U'\uFF1D'; }

template <class Pred>
bool any_char(std::string_view text, Pred pred) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (pred(u::decode_at(text, pos))) return true;
  }
  return false;
}

// The text without trailing white space and entry separators, in any mix.
std::string_view without_trailing_separators(std::string_view text) {
  while (!text.empty()) {
    size_t start = text.size() - 1;
    while (start > 0 && !u::is_char_boundary(text, start)) --start;
    size_t pos = start;
    const char32_t c = u::decode_at(text, pos);
    if (!u::is_white_space(c) && !is_entry_separator(c)) break;
    text = text.substr(0, start);
  }
  return text;
}

// True when the text is one of the glossary's terms (its plain entries and the right sides of its rules).
bool is_glossary_term(std::string_view glossary, std::string_view term) {
  const lexicon::UserEntries entries = lexicon::parse_user_entries(glossary);
  return std::any_of(entries.terms.begin(), entries.terms.end(),
                     [&](const std::string& t) { return same_term(t, term); });
}

}  // namespace

bool append_term(std::string& glossary, std::string_view term) {
  const std::string_view kept = without_trailing_separators(glossary);
  std::string candidate;
  if (kept.empty()) {
    candidate = term;
  } else {
    candidate.reserve(kept.size() + 2 + term.size());
    candidate.append(kept).append(", ").append(term);
  }
  if (u::char_count(candidate) > GLOSSARY_LIMIT) return false;
  glossary = std::move(candidate);
  return true;
}

bool breaks_grammar(std::string_view term) {
  return any_char(term, [](char32_t c) { return is_entry_separator(c) || is_rule_sign(c); });
}

std::optional<std::string> remove_term(std::string_view glossary, std::string_view term) {
  std::vector<std::string> lines;
  bool removed = false;
  size_t line_start = 0;
  while (line_start <= glossary.size()) {
    size_t line_end = glossary.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = glossary.size();
    std::string_view line = glossary.substr(line_start, line_end - line_start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::vector<std::string_view> kept;
    auto take = [&](std::string_view raw) {
      const std::string_view piece = u::trim(raw);
      if (piece.empty()) return;
      if (same_term(piece, term) && !any_char(piece, is_rule_sign)) {
        removed = true;
      } else {
        kept.push_back(piece);
      }
    };
    size_t piece_start = 0;
    size_t pos = 0;
    while (pos < line.size()) {
      const size_t here = pos;
      if (is_entry_separator(u::decode_at(line, pos))) {
        take(line.substr(piece_start, here - piece_start));
        piece_start = pos;
      }
    }
    take(line.substr(piece_start));
    if (!kept.empty()) {
      std::string joined;
      for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) joined += ", ";
        joined.append(kept[i]);
      }
      lines.push_back(std::move(joined));
    }
    if (line_end == glossary.size()) break;
    line_start = line_end + 1;
  }
  if (!removed) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

bool LearnLedger::is_blocked(std::string_view term) const {
  return std::any_of(blocked.begin(), blocked.end(),
                     [&](const BlockedTerm& b) { return same_term(b.term, term); });
}

LearnOutcome LearnLedger::learn_and_announce(std::string& glossary,
                                             std::vector<learn::Replacement> replacements, TimeMs now) {
  std::vector<LearnedWord> learned_now;
  for (learn::Replacement& r : replacements) {
    const std::string t(u::trim(r.canonical));
    if (breaks_grammar(t) || is_blocked(t) || is_glossary_term(glossary, t)) continue;
    if (!append_term(glossary, t)) continue;
    if (std::none_of(learned.begin(), learned.end(),
                     [&](const LearnedTerm& e) { return same_term(e.term, t); })) {
      learned.push_back({t, r.observed, now});
    }
    LearnedWord word{std::move(r.observed), t};
    if (notify.last_notified_ms == 0) notify.last_notified_ms = now;
    if (std::none_of(notify.pending.begin(), notify.pending.end(),
                     [&](const LearnedWord& w) { return same_term(w.canonical, t); })) {
      notify.pending.push_back(word);
    }
    learned_now.push_back(std::move(word));
  }

  LearnOutcome out;
  out.added = learned_now.size();
  if (out.added > 0) dirty = true;

  const TimeMs age = now > notify.last_notified_ms ? now - notify.last_notified_ms : 0;
  const bool batch = notify.pending.size() > BATCH_WORDS || (!notify.pending.empty() && age >= BATCH_AGE_MS);
  if (batch) {
    out.announcement = {Announcement::Kind::Batch, std::move(notify.pending)};
    notify.pending.clear();
    notify.last_notified_ms = now;
    dirty = true;
  } else if (!learned_now.empty()) {
    out.announcement = {Announcement::Kind::Learned, std::move(learned_now)};
  }
  return out;
}

void LearnLedger::undo(std::string& glossary, const std::vector<std::string>& terms, TimeMs now) {
  for (const std::string& term : terms) {
    const std::string_view t = u::trim(term);
    if (auto shorter = remove_term(glossary, t)) glossary = std::move(*shorter);
    std::string observed;
    auto first = std::find_if(learned.begin(), learned.end(),
                              [&](const LearnedTerm& e) { return same_term(e.term, t); });
    if (first != learned.end()) observed = first->observed;
    std::erase_if(learned, [&](const LearnedTerm& e) { return same_term(e.term, t); });
    std::erase_if(notify.pending, [&](const LearnedWord& w) { return same_term(w.canonical, t); });
    block(t, std::move(observed), now);
  }
  dirty = true;
}

bool LearnLedger::restore(std::string& glossary, std::string_view term, TimeMs now) {
  const std::string t(u::trim(term));
  if (t.empty() || breaks_grammar(t)) return false;
  if (!is_glossary_term(glossary, t)) {
    if (!append_term(glossary, t)) return false;
    if (std::none_of(learned.begin(), learned.end(),
                     [&](const LearnedTerm& e) { return same_term(e.term, t); })) {
      auto from = std::find_if(blocked.begin(), blocked.end(),
                               [&](const BlockedTerm& b) { return same_term(b.term, t); });
      learned.push_back({t, from != blocked.end() ? from->observed : std::string(), now});
      dirty = true;
    }
  }
  allow(t);
  return true;
}

void LearnLedger::block(std::string_view term, std::string observed, TimeMs now) {
  const std::string_view t = u::trim(term);
  if (t.empty() || is_blocked(t)) return;
  blocked.push_back({std::string(t), std::move(observed), now});
  dirty = true;
}

void LearnLedger::allow(std::string_view term) {
  const std::string_view t = u::trim(term);
  if (std::erase_if(blocked, [&](const BlockedTerm& b) { return same_term(b.term, t); }) > 0) dirty = true;
}

vq::Expected<std::vector<std::string>, VocabularyFull> LearnLedger::add_terms(
    std::string& glossary, const std::vector<std::string>& terms) const {
  std::string copy = glossary;
  std::vector<std::string> refused;
  for (const std::string& term : terms) {
    const std::string_view t = u::trim(term);
    if (t.empty()) continue;
    if (breaks_grammar(t) || t.find('\n') != std::string_view::npos || is_blocked(t)) {
      refused.emplace_back(t);
      continue;
    }
    if (is_glossary_term(copy, t)) continue;
    if (!append_term(copy, t)) return vq::unexpected(VocabularyFull{});
  }
  glossary = std::move(copy);
  return refused;
}

}  // namespace learn_ledger

// ---- JSON ---------------------------------------------------------------------------------------------

namespace {
using vq::json::RecordReader;
using vq::json::Value;
constexpr auto OBJECT = RecordReader::Forms::ObjectOnly;
}  // namespace

vq::Result<learn_ledger::LearnedTerm> vq::json::Codec<learn_ledger::LearnedTerm>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LearnedTerm", OBJECT));
  VQ_TRY(term, r.required<std::string>("term"));
  VQ_TRY(observed, r.optional<std::string>("observed", ""));
  VQ_TRY(learned_at, r.required<uint64_t>("learnedAt"));
  VQ_TRY_VOID(r.finish());
  return learn_ledger::LearnedTerm{std::move(term), std::move(observed), learned_at};
}
Value vq::json::Codec<learn_ledger::LearnedTerm>::write(const learn_ledger::LearnedTerm& t) {
  Value v = Value::object();
  v["term"] = t.term;
  v["observed"] = t.observed;
  v["learnedAt"] = t.learned_at;
  return v;
}

vq::Result<learn_ledger::BlockedTerm> vq::json::Codec<learn_ledger::BlockedTerm>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct BlockedTerm", OBJECT));
  VQ_TRY(term, r.required<std::string>("term"));
  VQ_TRY(observed, r.optional<std::string>("observed", ""));
  VQ_TRY(blocked_at, r.required<uint64_t>("blockedAt"));
  VQ_TRY_VOID(r.finish());
  return learn_ledger::BlockedTerm{std::move(term), std::move(observed), blocked_at};
}
Value vq::json::Codec<learn_ledger::BlockedTerm>::write(const learn_ledger::BlockedTerm& t) {
  Value v = Value::object();
  v["term"] = t.term;
  v["observed"] = t.observed;
  v["blockedAt"] = t.blocked_at;
  return v;
}

vq::Result<learn_ledger::LearnedWord> vq::json::Codec<learn_ledger::LearnedWord>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LearnedWord", OBJECT));
  VQ_TRY(observed, r.required<std::string>("observed"));
  VQ_TRY(canonical, r.required<std::string>("canonical"));
  VQ_TRY_VOID(r.finish());
  return learn_ledger::LearnedWord{std::move(observed), std::move(canonical)};
}
Value vq::json::Codec<learn_ledger::LearnedWord>::write(const learn_ledger::LearnedWord& w) {
  Value v = Value::object();
  v["observed"] = w.observed;
  v["canonical"] = w.canonical;
  return v;
}

vq::Result<learn_ledger::NotifyState> vq::json::Codec<learn_ledger::NotifyState>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct NotifyState", OBJECT));
  VQ_TRY(last, r.required<uint64_t>("lastNotifiedMs"));
  VQ_TRY(pending, r.required<std::vector<learn_ledger::LearnedWord>>("pending"));
  VQ_TRY_VOID(r.finish());
  return learn_ledger::NotifyState{last, std::move(pending)};
}
Value vq::json::Codec<learn_ledger::NotifyState>::write(const learn_ledger::NotifyState& s) {
  Value v = Value::object();
  v["lastNotifiedMs"] = s.last_notified_ms;
  v["pending"] = vq::json::write(s.pending);
  return v;
}

vq::Result<learn_ledger::LearnedNotice> vq::json::Codec<learn_ledger::LearnedNotice>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct LearnedNotice", OBJECT));
  VQ_TRY(words, r.required<std::vector<learn_ledger::LearnedWord>>("words"));
  VQ_TRY_VOID(r.finish());
  return learn_ledger::LearnedNotice{std::move(words)};
}
Value vq::json::Codec<learn_ledger::LearnedNotice>::write(const learn_ledger::LearnedNotice& n) {
  Value v = Value::object();
  v["words"] = vq::json::write(n.words);
  return v;
}
