// The login-item contract on the Linux backend: the XDG autostart entry in a private configuration folder,
// probed the way a desktop session looks for it.
#include <filesystem>
#include <memory>

#include "contracts/login_item_contract.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "test_support.hpp"

namespace contracts {
namespace {

namespace fs = std::filesystem;

VOXQUILL_CONTRACT_BACKEND(LoginItemContract, Linux, [] {
  auto dir = std::make_shared<testing_support::TempDir>();
  const fs::path config = dir->path() / "config";
  auto item = platform::make_linux_login_item(
      [config](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return config.string();
        return std::nullopt;
      },
      [] { return fs::path("/usr/bin/voxquill"); });
  const fs::path entry = config / "autostart" / "net.moorfen.voxquill.desktop";
  auto registered = [entry] {
    // Exactly one entry, and it is ours.
    std::error_code ec;
    if (!fs::is_regular_file(entry, ec)) return false;
    return std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()) == 1;
  };
  return LoginItemSubject{std::move(item), registered, dir};
});

}  // namespace
}  // namespace contracts
