// The simulated desktop used by tests and headless runs.
#include "platform/platform.hpp"
#include "platform/sim/sim_performance_cores.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"

namespace platform {
namespace {
class SimPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Sim; }
  SecretStore& secret_store() override { return secrets_; }
  LoginItem& login_item() override { return login_item_; }
  AppPresence& app_presence() override { return presence_; }
  PerformanceCores& performance_cores() override { return cores_; }

 private:
  SimSecretStore secrets_;
  SimLoginItem login_item_;
  SimAppPresence presence_;
  SimPerformanceCores cores_;
};
}  // namespace

std::unique_ptr<Platform> make_sim_platform() { return std::make_unique<SimPlatform>(); }

}  // namespace platform
