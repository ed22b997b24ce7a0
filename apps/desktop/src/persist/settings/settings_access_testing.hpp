#pragma once

// Test seams of settings_access.hpp: only tests include this header.

#include <mutex>

#include "persist/settings/settings_access.hpp"

namespace settings {

struct SettingsHolderTesting {
  // Empties the holder.
  static void reset_for_tests(SettingsHolder& holder) {
    std::lock_guard lock(holder.mu_);
    holder.record_.reset();
  }
  // Whether a record is in place (installed, or defaulted by a first access).
  static bool is_filled_for_tests(const SettingsHolder& holder) {
    std::lock_guard lock(holder.mu_);
    return holder.record_.has_value();
  }
};

// The process's record emptied, as before start-up installs one.
inline void reset_user_settings_for_tests() { SettingsHolderTesting::reset_for_tests(USER_SETTINGS); }
// Whether the process's record is in place.
inline bool user_settings_filled_for_tests() {
  return SettingsHolderTesting::is_filled_for_tests(USER_SETTINGS);
}

}  // namespace settings
