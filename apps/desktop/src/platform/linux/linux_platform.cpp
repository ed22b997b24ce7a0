// The real desktop on Linux. Roles are filled in as their subsystems arrive.
#include "platform/platform.hpp"

namespace platform {
namespace {
class LinuxPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Linux; }
};
}  // namespace

std::unique_ptr<Platform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace platform
