// Where VoxQuill keeps its files on this platform. The application data folder is
// ${XDG_DATA_HOME:-$HOME/.local/share}/net.moorfen.voxquill (a relative XDG_DATA_HOME is ignored, as the XDG
// base-directory rules ask). Folders we create are private (0700): they hold the user's dictations.
// Thread rules: functions of the environment and the file system; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace paths {

inline constexpr std::string_view APP_IDENTIFIER = "net.moorfen.voxquill";

// Looks up an environment variable (nothing when unset).
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> process_env(std::string_view name);

// The application data folder for the given environment; nothing without HOME and XDG_DATA_HOME.
std::optional<std::filesystem::path> app_data_dir(const EnvLookup& env);
std::optional<std::filesystem::path> app_data_dir_from_env();

// Creates `dir` and its missing ancestors, each new one with mode 0700. Returns false on failure (an existing
// folder is success and keeps its mode).
bool create_private_dirs(const std::filesystem::path& dir);

}  // namespace paths
