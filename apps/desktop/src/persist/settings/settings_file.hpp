// `settings.json`: loading the settings record once at start-up (with the migration of an old key and the
// repair of shortcut sets that no longer validate) and saving it after every change.
//
// Loading never fails and never writes: whatever cannot be read (no file, unreadable or non-UTF-8 text,
// invalid JSON, one value the reader rejects) gives the default record, silently. An existing file that could
// not be read is remembered as damaged, so the first save moves it aside to "settings.json.bad-<ms>" (with
// one ERROR log line giving the reason, which names the key that failed) instead of erasing the user's
// settings.
//
// After reading, the shortcut section is checked: a file from before the undo-rewrite binding existed, whose
// bindings clash with that binding's default, loses only that default; a section that still does not validate
// is replaced by the default bindings. A section that validates is kept in its canonical spelling and order.
//
// Saving writes the whole record in the pretty form through a temporary file and a rename, and reports a
// failed write to the caller. Thread rules: callers hold the settings lock, so writes never overlap.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "persist/settings/user_settings.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace settings {

inline constexpr std::string_view SETTINGS_FILE_NAME = "settings.json";

// The path of settings.json in the data folder of `handle`; nothing without a handle or folder.
std::optional<std::filesystem::path> settings_path(const app::AppHandle* handle);

// The one migration of the parsed file: a legacy `output.organizeTranscript` is removed, and a removed true
// becomes `rewriteLevel` "organize" unless `output` already has a `rewriteLevel` (of any value).
void migrate_rewrite_level(vq::json::Value& root);

// Reads the record from `path` (nothing: the defaults). See the header comment for the failure rules.
UserSettings load_settings_from_disk(const std::optional<std::filesystem::path>& path);
// The same for settings.json of the stored APP_HANDLE.
UserSettings load_settings_from_disk();

// Writes the record in the pretty form to `path`; an error when there is no path or the write failed (the
// record in memory is unaffected, and the next save tries again).
vq::Result<void> save_settings_to_disk(const std::optional<std::filesystem::path>& path,
                                       const UserSettings& s);
// The same for settings.json of the stored APP_HANDLE.
vq::Result<void> save_settings_to_disk(const UserSettings& s);

}  // namespace settings
