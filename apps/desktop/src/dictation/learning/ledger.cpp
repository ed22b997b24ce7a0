#include "dictation/learning/ledger.hpp"

#include <vector>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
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
                              ledger.learned);
  data_files::write_json_file(data_files::app_data_file(app, learn_ledger::BLOCKLIST_FILE), ledger.blocked);
  data_files::write_json_file(data_files::app_data_file(app, learn_ledger::NOTIFY_FILE), ledger.notify);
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

void announce_glossary(const app::AppHandle* app, const GlossaryChange& change) {
  if (change.new_text) app::emit_to_all(app, learn_ledger::CUSTOM_VOCABULARY_EVENT, *change.new_text);
}

}  // namespace learning
