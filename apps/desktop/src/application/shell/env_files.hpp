// The `.env` files read at start-up, before anything else looks at the environment. They may supply only the
// cloud keys (OPENAI_API_KEY, GROQ_API_KEY): a planted file could otherwise route the keys through a proxy,
// change a server address or turn the hot keys off. Any other key is ignored and named, never its value.
// Nothing is ever overwritten: a variable already set, even blank, keeps its value.
//
// Order: `.env` in the working folder or else its nearest parent that has one; then, while OPENAI_API_KEY
// holds no usable key, `../.env`; then, still without one, `.env` in the data folder (a place met twice is
// read once). A file that is there but not read (`read_env_file`: one someone else could have written, no
// regular file, too large) is skipped as if it were absent, the walk going on past it, and named once with
// its reason on standard error (beside start-up's other lines) and in the debug log.
//
// The keys never enter the process environment: the process's loader first takes OPENAI_API_KEY and
// GROQ_API_KEY out of it into the key store (`cloud_keys::take_keys_from_environment`) and then hands the
// files' keys to the store too, so that no helper or child process (WebKit's web and network processes, the
// archive installer) inherits a key.
//
// Thread rules: `load_process_env_files` and `drop_inspector_variables` run on the main thread first thing
// in `main` (they change the process environment before any helper process starts); the parser is pure.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// NAME=value lines: an optional `export `, white space around `=`, values in double quotes (with the escapes
// backslash n, t, quote and backslash), single quotes (as written) or bare (up to a ` #` comment); `#` lines,
// trailing white space and CR dropped; a line that is none of these is skipped.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

// The file's text when it is a regular file of at most 64 KiB (opened without blocking, so a FIFO in its
// place is passed over) that no one but its owner can have written, as an SSH server judges a user's key
// files: the file and the folder holding it are owned by the user or root; writable by no others; by their
// group only when that group is the owner's private group (no one but the owner is in it, listed or by a
// user entry's primary group: what a login with private user groups and umask 002 makes); and their access
// lists, if any, let no other user and no other group write. So a `.env` planted in `/tmp`, in a shared
// folder or in another user's one is not read. Nothing otherwise; then `why`, when given, says why a file
// that is there was refused, naming the user or group that could write (left empty for a missing file).
std::optional<std::string> read_env_file(const std::filesystem::path& path, std::string* why = nullptr);

struct EnvFileIo {
  std::function<std::optional<std::string>(std::string_view)> get;
  std::function<void(const std::string&, const std::string&)> set;
  std::function<std::optional<std::string>(const std::filesystem::path&, std::string*)> read =
      [](const std::filesystem::path& p, std::string* why) { return read_env_file(p, why); };
  std::function<void(std::string_view)> debug_line;
  // A line for standard error: a file skipped and why.
  std::function<void(std::string_view)> notice;
};

void load_env_files(const std::filesystem::path& working_dir,
                    const std::optional<std::filesystem::path>& data_dir, const EnvFileIo& io);
// The same for this process: its working folder, its data folder, the key store, the debug log and the
// application log (standard error).
void load_process_env_files();

// Outside `--automation` (where WebDriver hands its address in WEBKIT_INSPECTOR_SERVER), removes
// WEBKIT_INSPECTOR_HTTP_SERVER and WEBKIT_INSPECTOR_SERVER from the environment before WebKit starts, so
// that an inherited one does not serve our views to every local process. The names of those removed.
std::vector<std::string> drop_inspector_variables(bool automation);

}  // namespace shell
