// The user's API keys for the cloud providers ("openai", "groq"): kept in the keychain as generic password
// items (service "Pellorin", account the provider), with the environment (OPENAI_API_KEY, GROQ_API_KEY,
// which a .env file may supply at start-up) as the fallback. Keys never go to a file of ours and never into a
// log line.
//
// A key is usable only when, trimmed of surrounding white space, it is not empty and holds no control
// character: it goes into an HTTP header, where a stray CR or LF (a .env file with CRLF line ends) would
// break or forge the request. Nor may it hold U+FFFD, the mark of text that was not valid (the page
// bridge turns a lone UTF-16 surrogate into it): no provider's key has one. Lookups return the trimmed key; a
// stored or environment value that is not usable counts as absent.
//
// Every call goes to the keychain afresh (no cache), so a key stored or removed takes effect with the next
// request. The functions take the keychain (nullptr: none) and the environment explicitly; the wrappers
// without them use the process's platform and environment. Thread rules: any thread; no lock is
// taken here (the keychain serialises its own calls).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/paths.hpp"
#include "platform/secret_store.hpp"
#include "voxquill/result.hpp"

namespace cloud_keys {

inline constexpr std::string_view KEYCHAIN_SERVICE = "Pellorin";

// Exactly "openai" or "groq".
bool is_supported_provider(std::string_view provider);
// "OPENAI_API_KEY" for "openai".
std::string env_var_name(std::string_view provider);
// The key as it will be used: trimmed; nothing when empty or holding a control character (Cc) inside, or
// anywhere an invisible format character (Cf: U+200B to U+200F, U+202A to U+202E, U+2060 to U+2064,
// U+2066 to U+206F, U+FEFF, U+00AD and the like), a line or paragraph separator (U+2028, U+2029) or U+FFFD
// (a lone surrogate).
std::optional<std::string> usable_key(std::string_view raw);

// The key for a provider: the keychain item when it holds a usable key, else the environment variable when
// it does, else nothing. Keychain failures are not reported; they fall through to the environment.
std::optional<std::string> cloud_key(platform::SecretStore* store, const paths::EnvLookup& env,
                                     std::string_view provider);

// The longest key stored: far beyond any provider's key (theirs are about 50 to 200 bytes), so that a
// pasted document never reaches the keyring.
inline constexpr std::size_t MAX_KEY_BYTES = 4096;

// Stores the trimmed key. Errors: unsupportedCloudProvider, emptyCloudKey, saveCloudKeyFailed (also for a
// key that is not usable, a key longer than MAX_KEY_BYTES, and when there is no keychain); the
// error's message and the log line say which.
vq::Result<void> cloud_key_set(platform::SecretStore* store, std::string_view provider, std::string_view key);
// Deletes the stored key; no stored key is success. Errors: unsupportedCloudProvider, deleteCloudKeyFailed.
vq::Result<void> cloud_key_delete(platform::SecretStore* store, std::string_view provider);
// Whether a key is available (keychain or environment); false for an unsupported provider.
bool cloud_key_status(platform::SecretStore* store, const paths::EnvLookup& env, std::string_view provider);
bool openai_key_present(platform::SecretStore* store, const paths::EnvLookup& env);

// ---- keys the process was given ----
// The keys of the environment and of the `.env` files are held here, never in the process environment:
// start-up moves OPENAI_API_KEY and GROQ_API_KEY out of it (`take_keys_from_environment`) before any
// helper or child process starts, and the `.env` loader hands its keys to `hold_key_variable`, so that
// WebKit's web and network processes, the archive installer and anything they start inherit no key.
// The variables every provider's key may come in: "OPENAI_API_KEY", "GROQ_API_KEY".
std::vector<std::string> key_variables();
// Holds `value` for the variable `name` unless a value is held for it already (nothing is overwritten).
void hold_key_variable(const std::string& name, std::string value);
// Moves every key variable out of the process environment into the held keys; the names of those it moved.
std::vector<std::string> take_keys_from_environment();
// The environment as the keys are looked up in it: the held value, else the process environment (where a
// test or a later caller may still set one).
std::optional<std::string> key_env(std::string_view name);

// The same through the process's platform keychain and the held keys (`key_env`).
std::optional<std::string> cloud_key(std::string_view provider);
vq::Result<void> cloud_key_set(std::string_view provider, std::string_view key);
vq::Result<void> cloud_key_delete(std::string_view provider);
bool cloud_key_status(std::string_view provider);
bool openai_key_present();

}  // namespace cloud_keys
