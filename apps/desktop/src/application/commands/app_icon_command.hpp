// The wrapper of `get_app_icon` {bundleId} (asynchronous): the icon of an application as the bytes of a PNG
// file, answered as an array of numbers 0 to 255, or null when the icon cannot be had. Where the icon comes
// from (the system's registry and the `app-icons` cache) is the source's; without a source the command is
// left to the declarations (its body is still owed).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/commands/commands.hpp"

namespace commands {

// The PNG bytes of `bundle_id`'s icon, or nothing. Runs on the async runtime; may block.
using AppIconSource = std::function<std::optional<std::vector<uint8_t>>(const app::AppHandle* handle,
                                                                        const std::string& bundle_id)>;

// The answer of one call: the bytes as numbers, or null.
Answer app_icon_answer(const std::optional<std::vector<uint8_t>>& png);

void add_app_icon_command(CommandTable& table, AppIconSource source);

}  // namespace commands
