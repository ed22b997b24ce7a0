// The real desktop on Linux. Roles are filled in as their subsystems arrive.
#include "platform/linux/linux_secret_store.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {
class LinuxPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Linux; }
  SecretStore& secret_store() override { return *secrets_; }

 private:
  std::unique_ptr<SecretStore> secrets_ = make_linux_secret_store();
};
}  // namespace

std::unique_ptr<Platform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace platform
