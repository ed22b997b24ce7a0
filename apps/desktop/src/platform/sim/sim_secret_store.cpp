#include "platform/sim/sim_secret_store.hpp"

namespace platform {

void SimSecretStore::set_available(bool available) {
  std::lock_guard lock(mu_);
  available_ = available;
}

void SimSecretStore::plant(std::string service, std::string account, std::string secret) {
  std::lock_guard lock(mu_);
  items_[{std::move(service), std::move(account)}] = Item{"", std::move(secret)};
}

std::optional<SimSecretStore::Item> SimSecretStore::item(const std::string& service,
                                                         const std::string& account) const {
  std::lock_guard lock(mu_);
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

size_t SimSecretStore::size() const {
  std::lock_guard lock(mu_);
  return items_.size();
}

size_t SimSecretStore::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

vq::Result<void> SimSecretStore::enter() {
  ++calls_;
  if (!available_) return vq::fail("the simulated keyring is not available");
  return {};
}

vq::Result<std::optional<std::string>> SimSecretStore::do_lookup(const std::string& service,
                                                                 const std::string& account) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(enter());
  auto it = items_.find({service, account});
  if (it == items_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second.secret);
}

vq::Result<void> SimSecretStore::do_store(const std::string& service, const std::string& account,
                                          const std::string& label, const std::string& secret) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(enter());
  items_[{service, account}] = Item{label, secret};
  return {};
}

vq::Result<void> SimSecretStore::do_remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mu_);
  VQ_TRY_VOID(enter());
  items_.erase({service, account});
  return {};
}

}  // namespace platform
