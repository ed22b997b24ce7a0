// The simulated desktop used by tests and headless runs.
#include "platform/platform.hpp"

namespace platform {
namespace {
class SimPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Sim; }
};
}  // namespace

std::unique_ptr<Platform> make_sim_platform() { return std::make_unique<SimPlatform>(); }

}  // namespace platform
