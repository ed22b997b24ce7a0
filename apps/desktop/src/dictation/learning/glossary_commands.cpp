#include "dictation/learning/glossary_commands.hpp"

#include "dictation/learning/ledger.hpp"

namespace learning {

using learn_ledger::LearnLedger;

std::vector<learn_ledger::LearnedTerm> learned_terms_list(const app::AppHandle* app) {
  return with_ledger(app, [](LearnLedger& l, GlossaryChange&) { return l.learned; });
}

std::vector<learn_ledger::BlockedTerm> learn_blocklist_list(const app::AppHandle* app) {
  return with_ledger(app, [](LearnLedger& l, GlossaryChange&) { return l.blocked; });
}

void glossary_set(const app::AppHandle* app, const std::string& vocabulary) {
  with_ledger(app, [&](LearnLedger& l, GlossaryChange& change) {
    edit_glossary(l, change, [&](LearnLedger&, std::string& glossary) { glossary = vocabulary; });
  });
}

vq::Expected<std::vector<std::string>, std::string> glossary_add_terms(
    const app::AppHandle* app, const std::vector<std::string>& terms) {
  return with_ledger(app, [&](LearnLedger& l, GlossaryChange& change) {
    vq::Expected<std::vector<std::string>, std::string> out = std::vector<std::string>{};
    edit_glossary(l, change, [&](LearnLedger& ledger, std::string& glossary) {
      auto added = ledger.add_terms(glossary, terms);
      if (added) {
        out = std::move(*added);
      } else {
        out = tl::unexpected<std::string>(std::string(GLOSSARY_FULL));
      }
    });
    return out;
  });
}

void learn_undo(const app::AppHandle* app, const std::vector<std::string>& ids, learn_ledger::TimeMs now) {
  with_ledger(app, [&](LearnLedger& l, GlossaryChange& change) {
    edit_glossary(l, change,
                  [&](LearnLedger& ledger, std::string& glossary) { ledger.undo(glossary, ids, now); });
  });
}

bool learn_restore(const app::AppHandle* app, const std::string& term, learn_ledger::TimeMs now) {
  return with_ledger(app, [&](LearnLedger& l, GlossaryChange& change) {
    bool restored = false;
    edit_glossary(l, change, [&](LearnLedger& ledger, std::string& glossary) {
      restored = ledger.restore(glossary, term, now);
    });
    return restored;
  });
}

void learn_blocklist_block(const app::AppHandle* app, const std::string& term,
                           const std::optional<std::string>& observed, learn_ledger::TimeMs now) {
  with_ledger(app, [&](LearnLedger& l, GlossaryChange&) { l.block(term, observed.value_or(""), now); });
}

void learn_blocklist_allow(const app::AppHandle* app, const std::string& term) {
  with_ledger(app, [&](LearnLedger& l, GlossaryChange&) { l.allow(term); });
}

}  // namespace learning
