// The local text model's commands: local_llm_download, local_llm_load, local_llm_loaded_variant,
// local_llm_installed_variants, local_llm_remove_variant, local_llm_check, local_llm_status. Download, load
// and removal are asynchronous (they wait for transfers, loads and running generations); the others answer
// at once.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

void add_local_llm_commands(CommandTable& table);

}  // namespace commands
