// The keychain role: generic password items named by a service and an account, each holding one secret
// (the cloud API keys). The shared rules live here, in the non-virtual calls: names must be non-empty UTF-8
// text without NUL, a secret must be UTF-8 text without NUL, and a secret read back that is not valid text is
// an error. Backends implement only the store itself:
//   linux — the Secret Service over D-Bus (libsecret), every call asynchronous with a time-out, because a
//           locked keyring can wait on an unlock prompt for ever;
//   sim   — an in-memory table that tests can make unavailable.
// Errors carry what went wrong, never the secret. Thread rules: calls may come from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "voxquill/result.hpp"

namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // The secret of the item, or nothing when there is no such item.
  vq::Result<std::optional<std::string>> lookup(std::string_view service, std::string_view account);
  // Creates the item or replaces its secret. `label` is what keyring managers show for it.
  vq::Result<void> store(std::string_view service, std::string_view account, std::string_view label,
                         std::string_view secret);
  // Deletes the item; an item that does not exist counts as deleted.
  vq::Result<void> remove(std::string_view service, std::string_view account);

 protected:
  virtual vq::Result<std::optional<std::string>> do_lookup(const std::string& service,
                                                           const std::string& account) = 0;
  virtual vq::Result<void> do_store(const std::string& service, const std::string& account,
                                    const std::string& label, const std::string& secret) = 0;
  virtual vq::Result<void> do_remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace platform
