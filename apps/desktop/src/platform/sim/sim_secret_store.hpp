// The simulated keychain: items in memory. Tests can make it unavailable (every call fails, as without a
// Secret Service) and plant items directly, bypassing the shared rules, to stand for values stored by other
// programs.
// Thread rules: any thread; one lock guards the items and the call count.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/secret_store.hpp"

namespace platform {

class SimSecretStore final : public SecretStore {
 public:
  struct Item {
    std::string label;
    std::string secret;
    bool operator==(const Item&) const = default;
  };

  void set_available(bool available);
  void plant(std::string service, std::string account, std::string secret);
  std::optional<Item> item(const std::string& service, const std::string& account) const;
  size_t size() const;
  // Calls that reached the store (after the shared checks).
  size_t calls() const;

 protected:
  vq::Result<std::optional<std::string>> do_lookup(const std::string& service,
                                                   const std::string& account) override;
  vq::Result<void> do_store(const std::string& service, const std::string& account, const std::string& label,
                            const std::string& secret) override;
  vq::Result<void> do_remove(const std::string& service, const std::string& account) override;

 private:
  vq::Result<void> enter();

  mutable std::mutex mu_;
  bool available_ = true;
  size_t calls_ = 0;
  std::map<std::pair<std::string, std::string>, Item> items_;
};

}  // namespace platform
