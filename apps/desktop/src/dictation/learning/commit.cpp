#include "dictation/learning/commit.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "dictation/learning/ledger.hpp"
#include "dictation/learning/word_tests.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_access.hpp"
#include "voxquill/pinyin.hpp"

namespace learning {

using learn::Replacement;
using learn_ledger::LearnLedger;

std::vector<Replacement> judge(std::vector<Replacement> replacements, const lexicon::Lexicon* lex) {
  const auto word_test = learn_word_test(lex);
  const auto confusable = [lex](char32_t a, char32_t b) { return lexicon::confusable_pinyin(lex, a, b); };
  // Only words and names are learned; a secret typed over a pasted word never is.
  std::erase_if(replacements, [&](const Replacement& r) {
    return !learnable_term(r.canonical) || !r.worth_learning(word_test, confusable);
  });
  return replacements;
}

std::vector<Replacement> names_worth_a_rule(const std::vector<Replacement>& replacements,
                                            const lexicon::Lexicon* lex) {
  const auto known = known_name_test(lex);
  std::vector<Replacement> out;
  std::copy_if(replacements.begin(), replacements.end(), std::back_inserter(out),
               [&](const Replacement& r) { return r.worth_a_rule(known); });
  return out;
}

namespace {

void log_learned(const app::AppHandle* app, const state::SharedRuntimeState& state, size_t count) {
  const std::string line =
      std::string(LEARNED_LOG_PREFIX) + std::to_string(count) + std::string(LEARNED_LOG_SUFFIX);
  if (state) {
    state::log_and_emit(*state, app, state::LogLevel::Info, line);
    return;
  }
  logging::info(line);
  state::LogEntry entry{logging::now_epoch_ms(), state::LogLevel::Info, line};
  app::emit_to_all(app, state::LOG_EVENT, vq::json::write(entry));
}

void announce(const app::AppHandle* app, const learn_ledger::Announcement& a) {
  switch (a.kind) {
    case learn_ledger::Announcement::Kind::Nothing:
      return;
    case learn_ledger::Announcement::Kind::Learned:
      app::emit_to_all(app, learn_ledger::WORD_LEARNED_EVENT, vq::json::write(a.notice()));
      return;
    case learn_ledger::Announcement::Kind::Batch:
      app::emit_to_all(app, learn_ledger::LEARNED_WORDS_EVENT, vq::json::write(a.notice()));
      return;
  }
}

}  // namespace

size_t commit(const app::AppHandle* app, const state::SharedRuntimeState& state,
              std::vector<Replacement> replacements, learn_ledger::TimeMs now, const lexicon::Lexicon* lex) {
  // Rules are chosen before the block list applies: a rule is only kept for a word the glossary holds
  // afterwards, which a blocked word never is.
  const std::vector<Replacement> rules = names_worth_a_rule(replacements, lex);
  const learn_ledger::LearnOutcome outcome =
      with_ledger(app, [&](LearnLedger& ledger, GlossaryChange& change) {
        learn_ledger::LearnOutcome out;
        edit_glossary(ledger, change, [&](LearnLedger& l, std::string& glossary) {
          std::erase_if(replacements, [&](const Replacement& r) { return l.is_blocked(r.canonical); });
          out = l.learn_and_announce(glossary, std::move(replacements), now);
        });
        return out;
      });
  if (outcome.added > 0) log_learned(app, state, outcome.added);
  if (!rules.empty()) {
    const std::string glossary =
        settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
    std::vector<learned_corrections::NamePair> pairs;
    for (const Replacement& r : rules) pairs.push_back({r.observed, r.canonical});
    (void)data_files::report_write(
        "the learned corrections",
        learned_corrections::edit_learned_corrections(app, [&](learned_corrections::Rules& stored) {
          learned_corrections::add_name_rules(stored, glossary, pairs);
          return vq::Result<void>();
        }));
  }
  announce(app, outcome.announcement);
  return outcome.added;
}

std::optional<learn_ledger::LearnedNotice> take_due_notice(const app::AppHandle* app,
                                                           learn_ledger::TimeMs now) {
  auto notice = with_ledger(
      app, [&](LearnLedger& ledger, GlossaryChange&) -> std::optional<learn_ledger::LearnedNotice> {
        auto& n = ledger.notify;
        if (n.pending.empty()) return std::nullopt;
        // A clock set back never makes a batch look a day old.
        const bool day_old =
            now >= n.last_notified_ms && now - n.last_notified_ms >= learn_ledger::BATCH_AGE_MS;
        if (n.pending.size() <= learn_ledger::BATCH_WORDS && !day_old) return std::nullopt;
        learn_ledger::LearnedNotice out{std::move(n.pending)};
        n.pending.clear();
        n.last_notified_ms = now;
        ledger.dirty = true;
        return out;
      });
  if (notice) app::emit_to_all(app, learn_ledger::LEARNED_WORDS_EVENT, vq::json::write(*notice));
  return notice;
}

}  // namespace learning
