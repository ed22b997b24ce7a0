// The eight commands of the glossary and the learning ledger, called by the main window and the notice
// card: learned_terms_list, learn_blocklist_list, glossary_set, glossary_add_terms, learn_undo,
// learn_restore, learn_blocklist_block, learn_blocklist_allow. Synchronous; each runs in the ledger frame
// (learning/ledger.hpp) and answers its result, null, or "The glossary is full".
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_learning_commands(CommandTable& table);

}  // namespace commands
