// The learning ledger: what was learned from the user's edits and when, which terms the user rejected (the
// block list), and which learned words still wait to be announced.
//
// Learned words go into the user's glossary (the free-text custom vocabulary); every change of the glossary
// made here keeps it within GLOSSARY_LIMIT characters. The ledger is a value that lives for one operation:
// the caller, holding its ledger lock, reads the three ledger files ("learned-terms.json",
// "learn-blocklist.json", "learn-notify.json") into a LearnLedger (dirty false), calls one operation on it
// and the glossary text, writes the glossary back when it changed and the three files when `dirty` is set.
// The ledger has no lock of its own and no clock: the caller passes the time.
//
// JSON forms: keys are written in a fixed order, all of them always; on reading, unknown keys are ignored,
// a missing required key or a wrong type is an error (and a repeated key is one when the text is parsed
// with DuplicateKeys::Error, as the data-file reader does); one error makes the whole file read as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/learn.hpp"
#include "voxquill/result.hpp"

namespace learn_ledger {

// Milliseconds since the Unix epoch.
using TimeMs = uint64_t;

// The most characters (Unicode scalar values) the operations here let the glossary reach.
inline constexpr size_t GLOSSARY_LIMIT = 300;
// A pending word waits at most this long before it is announced in a batch; more than BATCH_WORDS pending
// words are announced at once.
inline constexpr TimeMs BATCH_AGE_MS = 86'400'000;
inline constexpr size_t BATCH_WORDS = 2;

// The file names of the ledger in the application data folder.
inline constexpr std::string_view LEARNED_TERMS_FILE = "learned-terms.json";
inline constexpr std::string_view BLOCKLIST_FILE = "learn-blocklist.json";
inline constexpr std::string_view NOTIFY_FILE = "learn-notify.json";

// One entry of learned-terms.json. JSON: "term" (required), "observed" (default ""), "learnedAt" (required).
struct LearnedTerm {
  std::string term;      // as written in the glossary
  std::string observed;  // what the recognizer had written; empty for terms restored by hand
  TimeMs learned_at = 0;

  friend bool operator==(const LearnedTerm&, const LearnedTerm&) = default;
};

// One entry of learn-blocklist.json. JSON: "term" (required), "observed" (default ""), "blockedAt"
// (required).
struct BlockedTerm {
  std::string term;      // trimmed
  std::string observed;  // of the learned entry it came from, if any
  TimeMs blocked_at = 0;

  friend bool operator==(const BlockedTerm&, const BlockedTerm&) = default;
};

// One word of a notice. JSON: "observed", "canonical" (both required).
struct LearnedWord {
  std::string observed;
  std::string canonical;

  friend bool operator==(const LearnedWord&, const LearnedWord&) = default;
};

// The whole of learn-notify.json. JSON: "lastNotifiedMs", "pending" (both required).
struct NotifyState {
  // When the last batch was announced; 0 = never, and then the time of the first word learned after that.
  TimeMs last_notified_ms = 0;
  // Words not yet announced in a batch, oldest first.
  std::vector<LearnedWord> pending;

  friend bool operator==(const NotifyState&, const NotifyState&) = default;
};

// The payload of the learning events. JSON: {"words": [...]}.
struct LearnedNotice {
  std::vector<LearnedWord> words;

  friend bool operator==(const LearnedNotice&, const LearnedNotice&) = default;
};

// The glossary would exceed its limit ("The glossary is full" for the user).
struct VocabularyFull {
  friend bool operator==(const VocabularyFull&, const VocabularyFull&) = default;
};

// What `learn_and_announce` asks the caller to tell the user.
struct Announcement {
  enum class Kind {
    Nothing,  // nothing to send
    Learned,  // "voxquill://word-learned" with the words learned by this call
    Batch,    // "voxquill://learned-words" with the whole pending list
  };
  Kind kind = Kind::Nothing;
  std::vector<LearnedWord> words;

  LearnedNotice notice() const { return {words}; }

  friend bool operator==(const Announcement&, const Announcement&) = default;
};

// The event names of the two announcements and of a changed glossary.
inline constexpr std::string_view WORD_LEARNED_EVENT = "voxquill://word-learned";
inline constexpr std::string_view LEARNED_WORDS_EVENT = "voxquill://learned-words";
inline constexpr std::string_view CUSTOM_VOCABULARY_EVENT = "voxquill://custom-vocabulary";

// ---- the glossary text --------------------------------------------------------------------------------

// Adds one term at the end: the glossary without its trailing white space and separators (, ; ， ；), then
// ", " and the term (the term alone for an empty glossary). False, and the glossary unchanged, when the
// result would exceed GLOSSARY_LIMIT characters.
bool append_term(std::string& glossary, std::string_view term);

// True when the term holds a character that the glossary syntax reads as a separator or a rule sign
// (, ; ， ； = ＝): it cannot be stored as one entry.
bool breaks_grammar(std::string_view term);

// The glossary without its entries equal to the term (ignoring ASCII case; rule entries are never removed
// this way), lines joined by "\n" and entries by ", "; nothing when no entry was removed (the caller keeps
// its text as it was).
std::optional<std::string> remove_term(std::string_view glossary, std::string_view term);

// ---- the ledger
// ---------------------------------------------------------------------------------------------

// The outcome of learning one watched paste: how many terms went into the glossary, and what to announce.
struct LearnOutcome {
  size_t added = 0;
  Announcement announcement;

  friend bool operator==(const LearnOutcome&, const LearnOutcome&) = default;
};

struct LearnLedger {
  std::vector<LearnedTerm> learned;
  std::vector<BlockedTerm> blocked;
  NotifyState notify;
  // Some list or the notify state changed and the three files must be written.
  bool dirty = false;

  // Some blocked entry's term equals the term (ignoring ASCII case; the term is not trimmed).
  bool is_blocked(std::string_view term) const;

  // Adds the canonicals of the replacements to the glossary (skipping terms that break the glossary
  // syntax, are blocked, are already glossary terms or no longer fit), records them and applies the batch
  // rule. The caller has already dropped the replacements whose canonical is blocked.
  LearnOutcome learn_and_announce(std::string& glossary, std::vector<learn::Replacement> replacements,
                                  TimeMs now);

  // The user takes learned terms back: out of the glossary, the learned list and the pending words, onto the
  // block list with their observed text.
  void undo(std::string& glossary, const std::vector<std::string>& terms, TimeMs now);

  // The user puts a term back into the glossary (from the learned history or the block list) and off the
  // block list. False when the term is empty, breaks the glossary syntax or no longer fits.
  bool restore(std::string& glossary, std::string_view term, TimeMs now);

  // The user blocks a term from being learned (trimmed; nothing when empty or already blocked).
  void block(std::string_view term, std::string observed, TimeMs now);

  // The user takes a term off the block list.
  void allow(std::string_view term);

  // The user adds terms to the glossary by hand. The answer lists the terms refused (syntax signs, line
  // breaks, blocked); VocabularyFull, with the glossary unchanged, when one would not fit. The ledger itself
  // does not change.
  vq::Expected<std::vector<std::string>, VocabularyFull> add_terms(
      std::string& glossary, const std::vector<std::string>& terms) const;
};

}  // namespace learn_ledger

// JSON forms of the ledger records (the three files are a list of LearnedTerm, a list of BlockedTerm and one
// NotifyState).
template <>
struct vq::json::Codec<learn_ledger::LearnedTerm> {
  static vq::Result<learn_ledger::LearnedTerm> read(const Value& v);
  static Value write(const learn_ledger::LearnedTerm& t);
};
template <>
struct vq::json::Codec<learn_ledger::BlockedTerm> {
  static vq::Result<learn_ledger::BlockedTerm> read(const Value& v);
  static Value write(const learn_ledger::BlockedTerm& t);
};
template <>
struct vq::json::Codec<learn_ledger::LearnedWord> {
  static vq::Result<learn_ledger::LearnedWord> read(const Value& v);
  static Value write(const learn_ledger::LearnedWord& w);
};
template <>
struct vq::json::Codec<learn_ledger::NotifyState> {
  static vq::Result<learn_ledger::NotifyState> read(const Value& v);
  static Value write(const learn_ledger::NotifyState& s);
};
template <>
struct vq::json::Codec<learn_ledger::LearnedNotice> {
  static vq::Result<learn_ledger::LearnedNotice> read(const Value& v);
  static Value write(const learn_ledger::LearnedNotice& n);
};
