// The simulated desktop used by tests and headless runs.
#include "platform/platform.hpp"
#include "platform/sim/sim_secret_store.hpp"

namespace platform {
namespace {
class SimPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Sim; }
  SecretStore& secret_store() override { return secrets_; }

 private:
  SimSecretStore secrets_;
};
}  // namespace

std::unique_ptr<Platform> make_sim_platform() { return std::make_unique<SimPlatform>(); }

}  // namespace platform
