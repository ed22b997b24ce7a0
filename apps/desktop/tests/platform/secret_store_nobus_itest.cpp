// The Linux keychain when the configured session bus cannot be reached: every call fails with the bus
// error, the key commands report their codes and lookups fall back to the environment.
#include <cstdlib>

#include <gtest/gtest.h>

#include "persist/cloud_keys/cloud_keys.hpp"
#include "platform/linux/linux_secret_store.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

TEST(SecretStoreNoBusTest, UnreachableBus) {
  testing_support::TempDir dir;
  const std::string address = "unix:path=" + (dir / "no-bus").string();
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  auto store = make_linux_secret_store();
  auto found = store->lookup("Pellorin", "openai");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message().rfind("keyring lookup: Secret Service: ", 0), 0u)
      << found.error().message();
  EXPECT_FALSE(store->store("Pellorin", "openai", "l", "sk-x"));
  EXPECT_FALSE(store->remove("Pellorin", "openai"));

  EXPECT_EQ(cloud_keys::cloud_key_set(store.get(), "groq", "gsk-x").error().code(),
            vq::ErrorCode::saveCloudKeyFailed);
  EXPECT_EQ(cloud_keys::cloud_key_delete(store.get(), "groq").error().code(),
            vq::ErrorCode::deleteCloudKeyFailed);
  paths::EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "GROQ_API_KEY") return std::string(" gsk-env ");
    return std::nullopt;
  };
  EXPECT_EQ(cloud_keys::cloud_key(store.get(), env, "groq"), "gsk-env");
  EXPECT_FALSE(cloud_keys::openai_key_present(store.get(), env));
}

}  // namespace
}  // namespace platform
