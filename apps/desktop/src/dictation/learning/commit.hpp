// What learning from an edit decides and stores: which word replacements are worth learning (`judge`),
// which of them also deserve an automatic name rule (`names_worth_a_rule`), the commit of the survivors into
// the glossary, the ledger and the learned corrections (`commit`), and the batch notice that a watch hands
// out when it starts (`take_due_notice`).
//
// Thread rules: any thread. `commit` and `take_due_notice` run the ledger frame (ledger.hpp); the learned
// corrections are edited only after LEDGER_LOCK is released; every event is sent after the locks.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"
#include "voxquill/learn.hpp"
#include "voxquill/learn_ledger.hpp"
#include "voxquill/lexicon.hpp"

namespace learning {

// The replacements whose new word is a `learnable_term` (word_tests.hpp) and that
// `Replacement::worth_learning` accepts when a word is worth learning only if `lex` is loaded and does not
// know it (pinyin confusion read from the same pack).
std::vector<learn::Replacement> judge(std::vector<learn::Replacement> replacements,
                                      const lexicon::Lexicon* lex);

// The replacements that `Replacement::worth_a_rule` accepts when a name is known unless `lex` is loaded and
// lacks it.
std::vector<learn::Replacement> names_worth_a_rule(const std::vector<learn::Replacement>& replacements,
                                                   const lexicon::Lexicon* lex);

inline constexpr std::string_view LEARNED_LOG_PREFIX = "Learned ";
inline constexpr std::string_view LEARNED_LOG_SUFFIX = " word(s) from your edit";

// Learns a non-empty list of judged replacements at `now` (ms since the epoch): drops those whose word is
// blocked, appends the rest to the glossary within its limit, records them in the ledger, logs "Learned N
// word(s) from your edit" through `state` (to standard error and the front end alone when there is none),
// upserts the automatic name rules the pack `lex` calls for, and sends the announcement the ledger chose.
// Answers how many words went into the glossary.
size_t commit(const app::AppHandle* app, const state::SharedRuntimeState& state,
              std::vector<learn::Replacement> replacements, learn_ledger::TimeMs now,
              const lexicon::Lexicon* lex);

// The watch's first step: when more than two words are pending, or one is pending and the last batch is a day
// old, takes them as one notice (the pending list emptied, the batch time set to `now`, the files written)
// and sends it as `voxquill://learned-words`. Answers the notice sent.
std::optional<learn_ledger::LearnedNotice> take_due_notice(const app::AppHandle* app,
                                                           learn_ledger::TimeMs now);

}  // namespace learning
