// The login item on Linux: an XDG autostart entry. Enabling writes
// ${XDG_CONFIG_HOME:-$HOME/.config}/autostart/net.moorfen.voxquill.desktop (a relative XDG_CONFIG_HOME is
// ignored, as the base-directory rules ask) through a temporary file and a rename; its Exec line starts the
// running program with --hidden. Disabling removes that file.
// Thread rules: any thread; one lock serialises enabling and disabling.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/login_item.hpp"

namespace platform {

inline constexpr std::string_view AUTOSTART_FILE_NAME = "net.moorfen.voxquill.desktop";

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
using ProgramPath = std::function<std::optional<std::filesystem::path>()>;

// The autostart folder for the environment; nothing without XDG_CONFIG_HOME (absolute) and HOME.
std::optional<std::filesystem::path> autostart_dir(const EnvReader& env);

// One argument of an Exec line: as it is when it holds no reserved character, else in double quotes with
// ", `, $ and \ escaped; then the value escaping of the file format (\ doubled) and % doubled. An error for
// a path that is not UTF-8 text or holds a control character (it cannot be written on one line).
vq::Result<std::string> exec_argument(std::string_view arg);

// The whole entry for the program at `program`.
vq::Result<std::string> autostart_entry(const std::filesystem::path& program);

// The program file of this process (/proc/self/exe).
std::optional<std::filesystem::path> running_program();

std::unique_ptr<LoginItem> make_linux_login_item(EnvReader env, ProgramPath program);
std::unique_ptr<LoginItem> make_linux_login_item();

}  // namespace platform
