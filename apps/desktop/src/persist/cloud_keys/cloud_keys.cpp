#include "persist/cloud_keys/cloud_keys.hpp"

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/logging/logging.hpp"
#include "persist/cloud_keys/cloud_keys_testing.hpp"
#include "platform/platform.hpp"
#include "voxquill/unicode.hpp"

namespace cloud_keys {
namespace {

std::string item_label(std::string_view provider) { return "Voxquill " + std::string(provider) + " API key"; }

platform::SecretStore* process_store() {
  platform::Platform* p = platform::current();
  return p ? &p->secret_store() : nullptr;
}

}  // namespace

bool is_supported_provider(std::string_view provider) { return provider == "openai" || provider == "groq"; }

std::string env_var_name(std::string_view provider) {
  return vq::unicode::ascii_upper(provider) + "_API_KEY";
}

namespace {

// The invisible characters (format characters such as U+200B and U+202E, the line and paragraph
// separators) are no part of any provider's key, at its ends neither: a key pasted with one would only fail
// at the provider. U+FFFD stands where text was not valid (the bridge writes it for half of a surrogate
// pair). For valid UTF-8 only.
bool holds_invisible(std::string_view text) {
  for (char32_t c : vq::unicode::decode(text)) {
    const vq::unicode::Category cat = vq::unicode::category(c);
    if (cat == vq::unicode::Category::Cf || cat == vq::unicode::Category::Zl ||
        cat == vq::unicode::Category::Zp || c == 0xFFFD)
      return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> usable_key(std::string_view raw) {
  if (!vq::unicode::is_valid_utf8(raw) || holds_invisible(raw)) return std::nullopt;
  std::string_view key = vq::unicode::trim(raw);
  if (key.empty()) return std::nullopt;
  for (char32_t c : vq::unicode::decode(key)) {
    if (vq::unicode::is_control(c)) return std::nullopt;
  }
  return std::string(key);
}

std::optional<std::string> cloud_key(platform::SecretStore* store, const paths::EnvLookup& env,
                                     std::string_view provider) {
  // NUL or "=" cannot be part of an item or variable name; such a provider has no key.
  if (provider.empty() || provider.find_first_of(std::string_view("\0=", 2)) != std::string_view::npos) {
    return std::nullopt;
  }
  if (store) {
    auto stored = store->lookup(KEYCHAIN_SERVICE, provider);
    if (stored && *stored) {
      if (auto key = usable_key(**stored)) return key;
    }
  }
  if (auto value = env(env_var_name(provider))) return usable_key(*value);
  return std::nullopt;
}

vq::Result<void> cloud_key_set(platform::SecretStore* store, std::string_view provider,
                               std::string_view key) {
  if (!is_supported_provider(provider)) return vq::fail(vq::ErrorCode::unsupportedCloudProvider);
  std::string_view trimmed = vq::unicode::is_valid_utf8(key) ? vq::unicode::trim(key) : key;
  // A line separator alone is no blank key: it is refused as any other invisible character is.
  if (trimmed.empty() && !holds_invisible(key)) return vq::fail(vq::ErrorCode::emptyCloudKey);
  if (trimmed.size() > MAX_KEY_BYTES) {
    const std::string why = "the " + std::string(provider) + " API key is " + std::to_string(trimmed.size()) +
                            " bytes long; a key may have at most " + std::to_string(MAX_KEY_BYTES);
    logging::error("refused to store " + why);
    return vq::fail(vq::Error(vq::ErrorCode::saveCloudKeyFailed, why));
  }
  if (!usable_key(key)) {
    logging::error("refused to store the " + std::string(provider) +
                   " API key: it is not valid text or holds a control or invisible format character");
    return vq::fail(vq::ErrorCode::saveCloudKeyFailed);
  }
  if (!store) {
    logging::error("could not store the " + std::string(provider) + " API key: no keychain");
    return vq::fail(vq::ErrorCode::saveCloudKeyFailed);
  }
  auto stored = store->store(KEYCHAIN_SERVICE, provider, item_label(provider), trimmed);
  if (!stored) {
    logging::error("could not store the " + std::string(provider) + " API key: " + stored.error().message());
    return vq::fail(vq::ErrorCode::saveCloudKeyFailed);
  }
  return {};
}

vq::Result<void> cloud_key_delete(platform::SecretStore* store, std::string_view provider) {
  if (!is_supported_provider(provider)) return vq::fail(vq::ErrorCode::unsupportedCloudProvider);
  if (!store) {
    logging::error("could not delete the " + std::string(provider) + " API key: no keychain");
    return vq::fail(vq::ErrorCode::deleteCloudKeyFailed);
  }
  auto removed = store->remove(KEYCHAIN_SERVICE, provider);
  if (!removed) {
    logging::error("could not delete the " + std::string(provider) +
                   " API key: " + removed.error().message());
    return vq::fail(vq::ErrorCode::deleteCloudKeyFailed);
  }
  return {};
}

bool cloud_key_status(platform::SecretStore* store, const paths::EnvLookup& env, std::string_view provider) {
  return is_supported_provider(provider) && cloud_key(store, env, provider).has_value();
}

bool openai_key_present(platform::SecretStore* store, const paths::EnvLookup& env) {
  return cloud_key(store, env, "openai").has_value();
}

namespace {
std::mutex g_held_mu;
std::map<std::string, std::string, std::less<>>& held() {
  static auto* keys = new std::map<std::string, std::string, std::less<>>;
  return *keys;
}
}  // namespace

std::vector<std::string> key_variables() { return {env_var_name("openai"), env_var_name("groq")}; }

void hold_key_variable(const std::string& name, std::string value) {
  std::lock_guard lock(g_held_mu);
  held().try_emplace(name, std::move(value));
}

std::vector<std::string> take_keys_from_environment() {
  std::vector<std::string> moved;
  for (const std::string& name : key_variables()) {
    const char* value = std::getenv(name.c_str());
    if (!value) continue;
    hold_key_variable(name, value);
    ::unsetenv(name.c_str());
    moved.push_back(name);
  }
  return moved;
}

std::optional<std::string> key_env(std::string_view name) {
  {
    std::lock_guard lock(g_held_mu);
    if (const auto it = held().find(name); it != held().end()) return it->second;
  }
  return paths::process_env(name);
}

void forget_held_keys_for_tests() {
  std::lock_guard lock(g_held_mu);
  held().clear();
}

std::optional<std::string> cloud_key(std::string_view provider) {
  return cloud_key(process_store(), key_env, provider);
}
vq::Result<void> cloud_key_set(std::string_view provider, std::string_view key) {
  return cloud_key_set(process_store(), provider, key);
}
vq::Result<void> cloud_key_delete(std::string_view provider) {
  return cloud_key_delete(process_store(), provider);
}
bool cloud_key_status(std::string_view provider) {
  return cloud_key_status(process_store(), key_env, provider);
}
bool openai_key_present() { return openai_key_present(process_store(), key_env); }

}  // namespace cloud_keys
