// The user's API keys for the cloud providers ("openai", "groq"): kept in the keychain as generic password
// items (service "Pellorin", account the provider), with the environment (OPENAI_API_KEY, GROQ_API_KEY,
// which a .env file may supply at start-up) as the fallback. Keys never go to a file of ours and never into a
// log line.
//
// A key is usable only when, trimmed of surrounding white space, it is not empty and holds no control
// character: it goes into an HTTP header, where a stray CR or LF (a .env file with CRLF line ends) would
// break or forge the request. Lookups return the trimmed key; a stored or environment value that is not
// usable counts as absent.
//
// Every call goes to the keychain afresh (no cache), so a key stored or removed takes effect with the next
// request. The functions take the keychain (nullptr: none) and the environment explicitly; the wrappers
// without them use the process's platform and environment. Thread rules: any thread; no lock is
// taken here (the keychain serialises its own calls).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/app/paths.hpp"
#include "platform/secret_store.hpp"
#include "voxquill/result.hpp"

namespace cloud_keys {

inline constexpr std::string_view KEYCHAIN_SERVICE = "Pellorin";

// Exactly "openai" or "groq".
bool is_supported_provider(std::string_view provider);
// "OPENAI_API_KEY" for "openai".
std::string env_var_name(std::string_view provider);
// The key as it will be used: trimmed; nothing when empty or holding a control character.
std::optional<std::string> usable_key(std::string_view raw);

// The key for a provider: the keychain item when it holds a usable key, else the environment variable when
// it does, else nothing. Keychain failures are not reported; they fall through to the environment.
std::optional<std::string> cloud_key(platform::SecretStore* store, const paths::EnvLookup& env,
                                     std::string_view provider);

// Stores the trimmed key. Errors: unsupportedCloudProvider, emptyCloudKey, saveCloudKeyFailed (also for a
// key with a control character inside, and when there is no keychain).
vq::Result<void> cloud_key_set(platform::SecretStore* store, std::string_view provider, std::string_view key);
// Deletes the stored key; no stored key is success. Errors: unsupportedCloudProvider, deleteCloudKeyFailed.
vq::Result<void> cloud_key_delete(platform::SecretStore* store, std::string_view provider);
// Whether a key is available (keychain or environment); false for an unsupported provider.
bool cloud_key_status(platform::SecretStore* store, const paths::EnvLookup& env, std::string_view provider);
bool openai_key_present(platform::SecretStore* store, const paths::EnvLookup& env);

// The same through the process's platform keychain and environment.
std::optional<std::string> cloud_key(std::string_view provider);
vq::Result<void> cloud_key_set(std::string_view provider, std::string_view key);
vq::Result<void> cloud_key_delete(std::string_view provider);
bool cloud_key_status(std::string_view provider);
bool openai_key_present();

}  // namespace cloud_keys
