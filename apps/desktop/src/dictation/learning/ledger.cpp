#include "dictation/learning/ledger.hpp"

#include <algorithm>
#include <set>
#include <vector>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/logging/logging.hpp"
#include "dictation/learning/word_tests.hpp"
#include "persist/settings/settings_access.hpp"

namespace learning {

using learn_ledger::BlockedTerm;
using learn_ledger::LearnedTerm;
using learn_ledger::LearnLedger;
using learn_ledger::NotifyState;

std::mutex LEDGER_LOCK;

LearnLedger load_ledger(const app::AppHandle* app) {
  LearnLedger ledger;
  ledger.learned = data_files::read_json_file<std::vector<LearnedTerm>>(
      data_files::app_data_file(app, learn_ledger::LEARNED_TERMS_FILE));
  ledger.blocked = data_files::read_json_file<std::vector<BlockedTerm>>(
      data_files::app_data_file(app, learn_ledger::BLOCKLIST_FILE));
  ledger.notify =
      data_files::read_json_file<NotifyState>(data_files::app_data_file(app, learn_ledger::NOTIFY_FILE));
  return ledger;
}

void save_ledger(const app::AppHandle* app, const LearnLedger& ledger) {
  data_files::write_json_file(data_files::app_data_file(app, learn_ledger::LEARNED_TERMS_FILE),
                              ledger.learned, "the learned words");
  data_files::write_json_file(data_files::app_data_file(app, learn_ledger::BLOCKLIST_FILE), ledger.blocked,
                              "the learned words' block list");
  data_files::write_json_file(data_files::app_data_file(app, learn_ledger::NOTIFY_FILE), ledger.notify,
                              "the learned words' notices");
}

bool learning_on() {
  return settings::with_settings([](const settings::UserSettings& s) { return s.output.learn_from_edits; });
}

void edit_glossary(LearnLedger& ledger, GlossaryChange& change,
                   const std::function<void(LearnLedger&, std::string&)>& edit) {
  const std::string stored =
      settings::with_settings([](const settings::UserSettings& s) { return s.output.custom_vocabulary; });
  std::string copy = stored;
  edit(ledger, copy);
  if (copy == stored) return;
  settings::with_settings_mut([&](settings::UserSettings& s) { s.output.custom_vocabulary = copy; });
  change.new_text = std::move(copy);
}

namespace {

bool secret_shaped(std::string_view term) {
  size_t start = 0;
  while (start <= term.size()) {
    const size_t end = std::min(term.find(' ', start), term.size());
    if (end > start && looks_like_a_secret(term.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

void drop_learned_secrets_once(const app::AppHandle* app, LearnLedger& ledger, GlossaryChange& change) {
  static std::mutex mutex;  // under LEDGER_LOCK already; kept for the set's own sake
  static std::set<std::string> swept;
  const auto file = data_files::app_data_file(app, learn_ledger::LEARNED_TERMS_FILE);
  if (!file) return;  // no data folder: no ledger to have learned anything
  const std::string dir = file->parent_path().string();
  {
    std::lock_guard lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  std::vector<std::string> secrets;
  for (const LearnedTerm& t : ledger.learned) {
    if (!t.observed.empty() && secret_shaped(t.term)) secrets.push_back(t.term);
  }
  if (secrets.empty()) return;
  edit_glossary(ledger, change, [&](LearnLedger&, std::string& glossary) {
    for (const auto& term : secrets) {
      if (auto without = learn_ledger::remove_term(glossary, term)) glossary = std::move(*without);
    }
  });
  const auto is_secret = [&](std::string_view term) {
    return std::find(secrets.begin(), secrets.end(), term) != secrets.end();
  };
  std::erase_if(ledger.learned,
                [&](const LearnedTerm& t) { return !t.observed.empty() && is_secret(t.term); });
  std::erase_if(ledger.notify.pending,
                [&](const learn_ledger::LearnedWord& w) { return is_secret(w.canonical); });
  ledger.dirty = true;
  logging::info("Learning: removed " + std::to_string(secrets.size()) +
                " learned glossary entries that look like passwords or keys");
}

void prepare_ledger(const app::AppHandle* app) {
  with_ledger(app, [](LearnLedger&, GlossaryChange&) {});
}

void announce_glossary(const app::AppHandle* app, const GlossaryChange& change) {
  if (change.new_text) app::emit_to_all(app, learn_ledger::CUSTOM_VOCABULARY_EVENT, *change.new_text);
}

}  // namespace learning
