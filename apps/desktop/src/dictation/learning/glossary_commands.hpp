// The learning ledger's and the glossary's operations for the main window and the notice card: list the
// learned and the blocked words, set the glossary, add terms to it, undo or restore learned words, block a
// word from being learned and allow it again. Each runs in the ledger frame (ledger.hpp): LEDGER_LOCK held
// while the ledger is loaded, changed and saved, the glossary stored only when it changed, and
// `voxquill://custom-vocabulary` sent after the lock only then.
// Thread rules: any thread; the frame serialises them with each other and with a watch's commit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "voxquill/learn_ledger.hpp"
#include "voxquill/result.hpp"

namespace learning {

inline constexpr std::string_view GLOSSARY_FULL = "The glossary is full";

std::vector<learn_ledger::LearnedTerm> learned_terms_list(const app::AppHandle* app);
std::vector<learn_ledger::BlockedTerm> learn_blocklist_list(const app::AppHandle* app);
// Stores the text exactly as received.
void glossary_set(const app::AppHandle* app, const std::string& vocabulary);
// The refused terms, or GLOSSARY_FULL with nothing changed.
vq::Expected<std::vector<std::string>, std::string> glossary_add_terms(const app::AppHandle* app,
                                                                       const std::vector<std::string>& terms);
void learn_undo(const app::AppHandle* app, const std::vector<std::string>& ids, learn_ledger::TimeMs now);
bool learn_restore(const app::AppHandle* app, const std::string& term, learn_ledger::TimeMs now);
void learn_blocklist_block(const app::AppHandle* app, const std::string& term,
                           const std::optional<std::string>& observed, learn_ledger::TimeMs now);
void learn_blocklist_allow(const app::AppHandle* app, const std::string& term);

}  // namespace learning
