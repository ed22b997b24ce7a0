// The learning ledger on disk and the glossary it feeds: the three ledger files of the application data
// folder (learned-terms.json, learn-blocklist.json, learn-notify.json) read into one `LearnLedger` and
// written back, in that order and atomically, only when an operation changed it; the glossary text
// (`output.customVocabulary`) edited on a copy and stored only when the copy differs byte for byte; and the
// frame every ledger operation runs in (`with_ledger`): lock, load, change, save, unlock, and only then the
// `voxquill://custom-vocabulary` event.
//
// Thread rules: LEDGER_LOCK serialises every load-change-save of the ledger and every glossary change made
// through it. It is taken before the settings lock (inside `edit_glossary`) and never together with the
// learned-corrections lock. Events are sent only after it is released.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/app/app_handle.hpp"
#include "voxquill/learn_ledger.hpp"

namespace learning {

extern std::mutex LEDGER_LOCK;

// The three files of `app`'s data folder; a missing or unreadable file reads as empty.
learn_ledger::LearnLedger load_ledger(const app::AppHandle* app);
// Writes the three files (failures are dropped: the ledger is an improvement, not a record).
void save_ledger(const app::AppHandle* app, const learn_ledger::LearnLedger& ledger);

// `output.learnFromEdits`, read afresh each time.
bool learning_on();

// The glossary change of one ledger operation: the new text when it changed.
struct GlossaryChange {
  std::optional<std::string> new_text;
};

// With LEDGER_LOCK held and the ledger loaded: runs `edit` on the ledger and a copy of the glossary text and
// stores the copy in `output.customVocabulary` (settings.json is written) when it differs from the stored
// text; the new text is kept in `change` for the event.
void edit_glossary(learn_ledger::LearnLedger& ledger, GlossaryChange& change,
                   const std::function<void(learn_ledger::LearnLedger&, std::string&)>& edit);

// With LEDGER_LOCK held and the ledger just loaded: the first time in this process for `app`'s data folder,
// drops every learned entry that looks like a secret (some piece passes `looks_like_a_secret`), learned
// before learning refused such words: out of the glossary, the learned list and the pending words, and
// onto no block list (that would store it again). Terms restored by hand (no observed text) and whatever
// the user typed into the glossary stay. One log line gives the count, never the terms.
void drop_learned_secrets_once(const app::AppHandle* app, learn_ledger::LearnLedger& ledger,
                               GlossaryChange& change);

// Sends `voxquill://custom-vocabulary` with the new text when the glossary changed.
void announce_glossary(const app::AppHandle* app, const GlossaryChange& change);

// The frame of every ledger operation: under LEDGER_LOCK loads the ledger, runs `step(ledger, change)`,
// writes the files when the ledger is marked changed; after the lock announces a glossary change. Answers
// what the step answered.
template <class Step>
auto with_ledger(const app::AppHandle* app, Step&& step)
    -> decltype(step(std::declval<learn_ledger::LearnLedger&>(), std::declval<GlossaryChange&>())) {
  GlossaryChange change;
  auto run = [&] {
    std::lock_guard lock(LEDGER_LOCK);
    learn_ledger::LearnLedger ledger = load_ledger(app);
    struct Save {
      const app::AppHandle* app;
      learn_ledger::LearnLedger& ledger;
      ~Save() {
        if (ledger.dirty) save_ledger(app, ledger);
      }
    } save{app, ledger};
    drop_learned_secrets_once(app, ledger, change);
    return std::forward<Step>(step)(ledger, change);
  };
  if constexpr (std::is_void_v<decltype(run())>) {
    run();
    announce_glossary(app, change);
  } else {
    auto result = run();
    announce_glossary(app, change);
    return result;
  }
}

// Runs the ledger frame with nothing else to do: what the first load does (above) is done before the
// glossary reaches a prompt.
void prepare_ledger(const app::AppHandle* app);

}  // namespace learning
