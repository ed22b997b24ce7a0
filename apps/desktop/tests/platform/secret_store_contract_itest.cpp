// The keychain contract on the Linux backend: libsecret against a real keyring daemon on a private session
// bus (run through support/with_keyring.sh).
#include <cstdlib>

#include "contracts/secret_store_contract.hpp"
#include "platform/linux/linux_secret_store.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SecretStoreContract, Linux, [] {
  EXPECT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through support/with_keyring.sh";
  return SecretStoreSubject{platform::make_linux_secret_store()};
});

}  // namespace
}  // namespace contracts
