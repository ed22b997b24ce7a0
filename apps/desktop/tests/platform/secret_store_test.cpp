// The shared rules of the keychain role, on the simulated store, and the Linux store's refusal to go on
// without a session bus (checked before D-Bus is touched, so this test needs no bus).
#include "platform/secret_store.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/linux/linux_secret_store.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

TEST(SecretStoreTest, SimStoreKeepsItemsPerServiceAndAccount) {
  SimSecretStore s;
  EXPECT_EQ(*s.lookup("svc", "a"), std::nullopt);
  ASSERT_TRUE(s.store("svc", "a", "label a", "secret-a"));
  ASSERT_TRUE(s.store("svc", "b", "label b", "secret-b"));
  ASSERT_TRUE(s.store("other", "a", "label", "secret-other"));
  EXPECT_EQ(*s.lookup("svc", "a"), "secret-a");
  ASSERT_TRUE(s.store("svc", "a", "label a", "秘密"));
  EXPECT_EQ(*s.lookup("svc", "a"), "秘密");
  EXPECT_EQ(*s.lookup("other", "a"), "secret-other");
  ASSERT_TRUE(s.remove("svc", "a"));
  ASSERT_TRUE(s.remove("svc", "a"));  // already gone
  EXPECT_EQ(*s.lookup("svc", "a"), std::nullopt);
  EXPECT_EQ(*s.lookup("svc", "b"), "secret-b");
}

TEST(SecretStoreTest, SharedRulesRejectBadNamesAndSecretsBeforeTheBackend) {
  SimSecretStore s;
  const std::string nul("a\0b", 3);
  struct Case {
    const char* name;
    std::function<bool()> call;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty service", [&] { return bool(s.lookup("", "a")); }, "invalid keyring service name"},
      {"empty account", [&] { return bool(s.store("svc", "", "l", "x")); }, "invalid keyring account name"},
      {"NUL in account", [&] { return bool(s.remove("svc", nul)); }, "invalid keyring account name"},
      {"bad UTF-8 service", [&] { return bool(s.lookup("\xFF", "a")); }, "invalid keyring service name"},
      {"NUL in secret", [&] { return bool(s.store("svc", "a", "l", nul)); },
       "keyring store: the secret is not valid text"},
      {"bad UTF-8 secret", [&] { return bool(s.store("svc", "a", "l", "\xC3")); },
       "keyring store: the secret is not valid text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
  }
  EXPECT_EQ(s.calls(), 0u);
  EXPECT_EQ(s.lookup("", "a").error().message(), "invalid keyring service name");
  EXPECT_EQ(s.store("svc", "a", "l", nul).error().message(), "keyring store: the secret is not valid text");
  // A stored value that is not text is refused on the way out.
  s.plant("svc", "raw", "\xFF\xFE");
  auto raw = s.lookup("svc", "raw");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().message(), "keyring lookup: the stored secret is not valid text");
}

TEST(SecretStoreTest, UnavailableSimStoreFailsEveryCall) {
  SimSecretStore s;
  ASSERT_TRUE(s.store("svc", "a", "l", "x"));
  s.set_available(false);
  EXPECT_FALSE(s.lookup("svc", "a"));
  EXPECT_FALSE(s.store("svc", "a", "l", "y"));
  EXPECT_FALSE(s.remove("svc", "a"));
  s.set_available(true);
  EXPECT_EQ(*s.lookup("svc", "a"), "x");
}

TEST(LinuxSecretStoreTest, WithoutASessionBusEveryCallFailsAtOnce) {
  testing_support::TempDir run;
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", run.path().c_str(), 1);  // no "bus" socket in it
  auto s = make_linux_secret_store();
  auto found = s->lookup("svc", "a");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(),
            "keyring lookup: the Secret Service is not available: no D-Bus session bus");
  auto stored = s->store("svc", "a", "l", "secret-value");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(),
            "keyring store: the Secret Service is not available: no D-Bus session bus");
  EXPECT_FALSE(s->remove("svc", "a"));
}

}  // namespace
}  // namespace platform
