#include "platform/secret_store.hpp"

#include "voxquill/unicode.hpp"

namespace platform {
namespace {

bool is_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && vq::unicode::is_valid_utf8(s);
}

vq::Result<void> check_name(std::string_view service, std::string_view account) {
  if (service.empty() || !is_text(service)) return vq::fail("invalid keyring service name");
  if (account.empty() || !is_text(account)) return vq::fail("invalid keyring account name");
  return {};
}

}  // namespace

vq::Result<std::optional<std::string>> SecretStore::lookup(std::string_view service,
                                                           std::string_view account) {
  VQ_TRY_VOID(check_name(service, account));
  auto found = do_lookup(std::string(service), std::string(account));
  if (!found) return vq::Unexpected(std::move(found).error().context("keyring lookup"));
  if (*found && !is_text(**found)) return vq::fail("keyring lookup: the stored secret is not valid text");
  return found;
}

vq::Result<void> SecretStore::store(std::string_view service, std::string_view account,
                                    std::string_view label, std::string_view secret) {
  VQ_TRY_VOID(check_name(service, account));
  if (!is_text(secret)) return vq::fail("keyring store: the secret is not valid text");
  if (!is_text(label)) return vq::fail("keyring store: the label is not valid text");
  return vq::with_context(
      do_store(std::string(service), std::string(account), std::string(label), std::string(secret)),
      "keyring store");
}

vq::Result<void> SecretStore::remove(std::string_view service, std::string_view account) {
  VQ_TRY_VOID(check_name(service, account));
  return vq::with_context(do_remove(std::string(service), std::string(account)), "keyring delete");
}

}  // namespace platform
