// The real desktop on Linux. Roles are filled in as their subsystems arrive.
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/linux_app_presence.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "platform/linux/linux_secret_store.hpp"

namespace platform {
namespace {
class LinuxPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Linux; }
  SecretStore& secret_store() override { return *secrets_; }
  LoginItem& login_item() override { return *login_item_; }
  AppPresence& app_presence() override { return presence_; }

 private:
  std::unique_ptr<SecretStore> secrets_ = make_linux_secret_store();
  std::unique_ptr<LoginItem> login_item_ = make_linux_login_item();
  LinuxAppPresence presence_;
};
}  // namespace

std::unique_ptr<Platform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace platform
