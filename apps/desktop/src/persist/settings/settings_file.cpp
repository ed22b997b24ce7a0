#include "persist/settings/settings_file.hpp"

#include "base/data_files/data_files.hpp"

namespace settings {
namespace {

// Whether the file, as written, names an undo-rewrite binding: the member /shortcuts/undoRewrite exists
// (null included). Files from before that binding existed got it from the defaults.
bool names_undo_rewrite(const vq::json::Value& original) {
  if (!original.is_object()) return false;
  auto shortcuts = original.find("shortcuts");
  return shortcuts != original.end() && shortcuts->is_object() && shortcuts->contains("undoRewrite");
}

// Validates a copy of the section: validation normalises in place and may stop half-way, so only a copy that
// passed whole is kept (as the canonical lists the hot-key listener binds).
std::optional<ShortcutSettings> validated(const ShortcutSettings& s) {
  ShortcutSettings probe = s;
  if (!validate_shortcuts(probe)) return std::nullopt;
  return probe;
}

// A section written with some of its keys only (by hand, or by an older build) keeps the keys it has and
// takes the defaults for the others: the sections whose keys are all required (`audio`, and
// `output.autoCopyTranscript`) would otherwise cost the whole file, `general.onboarded` included. Only
// object sections are filled; anything else is read as it stands.
void fill_missing_keys(vq::json::Value& root) {
  if (!root.is_object()) return;
  const vq::json::Value defaults = vq::json::write(UserSettings{});
  for (const char* name : {"audio", "output"}) {
    auto section = root.find(name);
    if (section == root.end() || !section->is_object()) continue;
    const vq::json::Value& fallback = defaults[name];
    for (auto it = fallback.begin(); it != fallback.end(); ++it) {
      if (!section->contains(it.key())) (*section)[it.key()] = it.value();
    }
  }
}

}  // namespace

std::optional<std::filesystem::path> settings_path(const app::AppHandle* handle) {
  return data_files::app_data_file(handle, SETTINGS_FILE_NAME);
}

void migrate_rewrite_level(vq::json::Value& root) {
  if (!root.is_object()) return;
  auto output = root.find("output");
  if (output == root.end() || !output->is_object()) return;
  auto legacy = output->find("organizeTranscript");
  if (legacy == output->end()) return;
  const bool organize = legacy->is_boolean() && legacy->get<bool>();
  output->erase(legacy);
  if (organize && !output->contains("rewriteLevel")) (*output)["rewriteLevel"] = "organize";
}

UserSettings load_settings_from_disk(const std::optional<std::filesystem::path>& path) {
  UserSettings record;
  bool names_undo = false;
  if (path) {
    const data_files::TextRead raw = data_files::read_text_file(*path);
    std::optional<std::string> damage;
    if (raw.status == data_files::ReadStatus::Damaged) {
      damage = raw.error;
    } else if (raw.status == data_files::ReadStatus::Ok) {
      auto parsed = vq::json::parse(raw.text, vq::json::DuplicateKeys::LaterWins);
      if (!parsed) {
        damage = parsed.error().message();
      } else {
        // Only this one fact is needed from the file as written: no copy of the tree is kept.
        names_undo = names_undo_rewrite(*parsed);
        migrate_rewrite_level(*parsed);
        fill_missing_keys(*parsed);
        auto read = read_user_settings(*parsed);
        if (read) {
          record = std::move(*read);
        } else {
          damage = read.error().message();
        }
      }
    }
    if (damage) data_files::mark_damaged(*path, *damage);
  }

  // A file from before the undo-rewrite binding existed: its bindings may clash with that binding's default
  // combination, which only the defaults put there. Drop that combination rather than the user's own.
  if (!names_undo && !validated(record.shortcuts)) record.shortcuts.undo_rewrite.keys.reset();
  // Whatever still does not validate falls back to the default bindings as a whole.
  auto shortcuts = validated(record.shortcuts);
  record.shortcuts = shortcuts ? std::move(*shortcuts) : ShortcutSettings{};
  return record;
}

UserSettings load_settings_from_disk() { return load_settings_from_disk(settings_path(app::app_handle())); }

vq::Result<void> save_settings_to_disk(const std::optional<std::filesystem::path>& path,
                                       const UserSettings& s) {
  return vq::with_context(data_files::write_json_file_checked(path, s), "could not save the settings");
}

vq::Result<void> save_settings_to_disk(const UserSettings& s) {
  return save_settings_to_disk(settings_path(app::app_handle()), s);
}

}  // namespace settings
