// The keychain on Linux: the Secret Service (GNOME Keyring, KWallet, KeePassXC) through libsecret. Items use
// the schema "net.moorfen.voxquill.Password" with the string attributes "service" and "account" and live in
// the default collection.
//
// Every call is asynchronous on one worker thread that runs its own GLib main loop (started on first use);
// the caller waits at most its time-out, then cancels the call and reports a time-out. Without a session bus
// the calls fail at once, before D-Bus is touched, so no bus is auto-launched.
#pragma once

#include <chrono>
#include <memory>

#include "platform/secret_store.hpp"

namespace platform {

struct SecretStoreTimeouts {
  std::chrono::milliseconds lookup{5000};
  // Storing and deleting may wait on the user answering an unlock prompt.
  std::chrono::milliseconds change{20000};
};

std::unique_ptr<SecretStore> make_linux_secret_store(SecretStoreTimeouts timeouts = {});

}  // namespace platform
