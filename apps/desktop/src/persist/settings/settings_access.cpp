#include "persist/settings/settings_access.hpp"

#include "base/logging/logging.hpp"
#include "persist/settings/settings_file.hpp"

namespace settings {

namespace {
// Before start-up stores the handle there is no settings file to write to: the record lives in memory only.
// Once it is stored, a handle without a data folder is a failed write like any other.
vq::Result<void> save_to_app_file(const UserSettings& s) {
  const app::AppHandle* handle = app::app_handle();
  if (!handle) return {};
  return save_settings_to_disk(settings_path(handle), s);
}
}  // namespace

SettingsHolder USER_SETTINGS{save_to_app_file};

void SettingsHolder::log_failed_save(const vq::Result<void>& saved) {
  if (!saved) logging::error(saved.error().message());
}

bool install_user_settings(UserSettings loaded) {
  const bool installed = USER_SETTINGS.install(std::move(loaded));
  if (!installed)
    logging::error("settings were read before start-up installed them; keeping the record in place");
  return installed;
}

lexicon::LexiconUserConfig lexicon_user_config(const UserSettings& s) {
  return lexicon::LexiconUserConfig{s.output.custom_vocabulary, s.output.lexicon_mode};
}

lexicon::LexiconUserConfig lexicon_user_config() {
  return with_settings([](const UserSettings& s) { return lexicon_user_config(s); });
}

}  // namespace settings
