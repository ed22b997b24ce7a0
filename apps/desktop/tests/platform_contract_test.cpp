// The platform contracts on the sim backend. The Linux backend runs the same suites in
// *_contract_itest.cpp.
#include <memory>

#include "contracts/login_item_contract.hpp"
#include "contracts/secret_store_contract.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SecretStoreContract, Sim,
                          [] { return SecretStoreSubject{std::make_unique<platform::SimSecretStore>()}; });

VOXQUILL_CONTRACT_BACKEND(LoginItemContract, Sim, [] {
  auto item = std::make_unique<platform::SimLoginItem>();
  const platform::SimLoginItem* sim = item.get();
  return LoginItemSubject{std::move(item), [sim] { return sim->enabled(); }, nullptr};
});

}  // namespace
}  // namespace contracts
