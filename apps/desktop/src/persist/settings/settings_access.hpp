// The process-wide settings record and the only ways to reach it: `with_settings` runs a read-only view
// under the lock and returns what the view computed; `with_settings_mut` runs a change under the lock and
// writes the whole record to settings.json before the lock is released, so a change and its file write are
// complete before any other thread sees the record. The save commands replace the whole record through
// `SettingsHolder::replace`, under the same lock.
//
// Thread rules: one mutex, not re-entrant. A view or change must never call `with_settings` or
// `with_settings_mut` itself (it would deadlock), and must not call text-core functions that read the user
// configuration (their provider takes this lock). Under the lock only read locks on the speech-model table
// and the loaded local text model may be taken. Views return owned copies; nothing that points into the
// record may leave the lock. A failed file write leaves the record changed in memory; it is logged after the
// lock is released (logging may take other locks), and only the `_checked` forms hand it to the caller.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "persist/settings/user_settings.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/result.hpp"

namespace settings {

class SettingsHolder {
 public:
  // Writes the whole record to its file; called with the lock held.
  using Saver = std::function<vq::Result<void>(const UserSettings&)>;

  explicit SettingsHolder(Saver saver) : saver_(std::move(saver)) {}
  SettingsHolder(const SettingsHolder&) = delete;
  SettingsHolder& operator=(const SettingsHolder&) = delete;

  // Start-up: installs the record loaded from settings.json into the still-empty holder. When the holder is
  // already filled (something read the settings first), the record in place is kept and false returned.
  bool install(UserSettings loaded) {
    std::lock_guard lock(mu_);
    if (record_) return false;
    record_.emplace(std::move(loaded));
    return true;
  }

  // Runs `view` on the record under the lock (the defaults are put in place first when the holder is empty).
  template <class F>
  std::invoke_result_t<F, const UserSettings&> read(F&& view) {
    static_assert(!std::is_reference_v<std::invoke_result_t<F, const UserSettings&>>,
                  "a settings view returns a copy, never a reference into the record");
    std::lock_guard lock(mu_);
    return std::forward<F>(view)(std::as_const(filled()));
  }

  // Runs `change` on the record under the lock, then writes the record while still holding it. The file is
  // written after every change, whether or not a value differed. Returns the change's result, or the
  // write's error (the record stays changed in memory).
  template <class F>
  auto change_checked(F&& change) -> vq::Result<std::invoke_result_t<F, UserSettings&>> {
    using R = std::invoke_result_t<F, UserSettings&>;
    static_assert(!std::is_reference_v<R>,
                  "a settings change returns a copy, never a reference into the record");
    std::unique_lock lock(mu_);
    if constexpr (std::is_void_v<R>) {
      std::forward<F>(change)(filled());
      vq::Result<void> saved = saver_(*record_);
      lock.unlock();
      return saved;
    } else {
      R out = std::forward<F>(change)(filled());
      vq::Result<void> saved = saver_(*record_);
      lock.unlock();
      if (!saved) return vq::Unexpected(std::move(saved).error());
      return out;
    }
  }

  // As change_checked, but a failed write is only logged (after the lock is released).
  template <class F>
  std::invoke_result_t<F, UserSettings&> change(F&& change) {
    using R = std::invoke_result_t<F, UserSettings&>;
    if constexpr (std::is_void_v<R>) {
      log_failed_save(change_checked(std::forward<F>(change)));
    } else {
      std::optional<R> out;
      log_failed_save(change_checked([&](UserSettings& s) { out.emplace(std::forward<F>(change)(s)); }));
      return std::move(*out);
    }
  }

  // The save commands: under the lock, `merge(stored, incoming)` copies what the incoming record must not
  // change from the stored one; then `incoming` becomes the stored record and is written. Returns the
  // write's result (the new record is in place either way).
  template <class Merge>
  vq::Result<void> replace(UserSettings incoming, Merge&& merge) {
    return change_checked([&](UserSettings& stored) {
      std::forward<Merge>(merge)(std::as_const(stored), incoming);
      stored = std::move(incoming);
    });
  }

 private:
  friend struct SettingsHolderTesting;  // the test seams, in settings_access_testing.hpp
  UserSettings& filled() {
    if (!record_) record_.emplace();
    return *record_;
  }
  static void log_failed_save(const vq::Result<void>& saved);

  mutable std::mutex mu_;
  std::optional<UserSettings> record_;
  Saver saver_;
};

// The one settings record of the process. It starts empty; start-up installs the loaded record, and any
// access before that installs the defaults. Changes are written to settings.json of the stored APP_HANDLE
// (nothing is written while no handle is stored).
extern SettingsHolder USER_SETTINGS;

template <class F>
std::invoke_result_t<F, const UserSettings&> with_settings(F&& view) {
  return USER_SETTINGS.read(std::forward<F>(view));
}

template <class F>
std::invoke_result_t<F, UserSettings&> with_settings_mut(F&& change) {
  return USER_SETTINGS.change(std::forward<F>(change));
}

// Start-up's installation of the loaded record into USER_SETTINGS (see SettingsHolder::install).
bool install_user_settings(UserSettings loaded);

// The text core's view of the user configuration: a copy of `output.customVocabulary` and of
// `output.lexiconMode`. This is the vocabulary provider that start-up hands to the lexicon; it takes the
// settings lock, so it must not be called by a thread that holds it.
lexicon::LexiconUserConfig lexicon_user_config(const UserSettings& s);
lexicon::LexiconUserConfig lexicon_user_config();

}  // namespace settings
