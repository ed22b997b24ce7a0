// The Linux keychain against a real GNOME Keyring in a private D-Bus session (run through
// support/with_keyring.sh).
#include <libsecret/secret.h>

#include <thread>

#include <gtest/gtest.h>

#include "persist/cloud_keys/cloud_keys.hpp"
#include "platform/linux/linux_secret_store.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

// Reads an item by its attributes alone, the way another keyring client would see it.
std::optional<std::string> read_by_attributes(const char* service, const char* account) {
  SecretSchema any{};
  any.name = "org.example.Any";
  any.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  any.attributes[0].name = "service";
  any.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  any.attributes[1].name = "account";
  any.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
  GError* error = nullptr;
  gchar* pw =
      secret_password_lookup_sync(&any, nullptr, &error, "service", service, "account", account, nullptr);
  if (error) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return std::nullopt;
  }
  if (!pw) return std::nullopt;
  std::string out = pw;
  secret_password_free(pw);
  return out;
}

class KeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through support/with_keyring.sh";
  }
  std::unique_ptr<SecretStore> store_ = make_linux_secret_store();
};

TEST_F(KeyringTest, StoreLookupReplaceAndRemove) {
  auto& s = *store_;
  auto absent = s.lookup("Pellorin", "nobody");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(s.store("Pellorin", "openai", "Voxquill openai API key", "sk-first"));
  ASSERT_TRUE(s.store("Pellorin", "groq", "Voxquill groq API key", "gsk-秘密"));
  ASSERT_TRUE(s.store("Elsewhere", "openai", "other", "sk-other"));
  EXPECT_EQ(*s.lookup("Pellorin", "openai"), "sk-first");
  EXPECT_EQ(*s.lookup("Pellorin", "groq"), "gsk-秘密");
  EXPECT_EQ(*s.lookup("Elsewhere", "openai"), "sk-other");
  EXPECT_EQ(read_by_attributes("Pellorin", "openai"), "sk-first");

  ASSERT_TRUE(s.store("Pellorin", "openai", "Voxquill openai API key", "sk-second"));
  EXPECT_EQ(*s.lookup("Pellorin", "openai"), "sk-second");
  EXPECT_EQ(read_by_attributes("Pellorin", "openai"), "sk-second");  // replaced, not a second item

  ASSERT_TRUE(s.remove("Pellorin", "openai"));
  EXPECT_EQ(*s.lookup("Pellorin", "openai"), std::nullopt);
  EXPECT_EQ(read_by_attributes("Pellorin", "openai"), std::nullopt);
  auto again = s.remove("Pellorin", "openai");
  EXPECT_TRUE(again) << again.error().message();
  EXPECT_EQ(*s.lookup("Pellorin", "groq"), "gsk-秘密");
  EXPECT_EQ(*s.lookup("Elsewhere", "openai"), "sk-other");

  // A second store object (a later run of the program) sees the same items.
  auto fresh = make_linux_secret_store();
  EXPECT_EQ(*fresh->lookup("Pellorin", "groq"), "gsk-秘密");
  ASSERT_TRUE(fresh->remove("Pellorin", "groq"));
  ASSERT_TRUE(fresh->remove("Elsewhere", "openai"));
}

TEST_F(KeyringTest, CallsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::string account = "acct" + std::to_string(t);
      for (int i = 0; i < 5; ++i) {
        const std::string secret = "s-" + std::to_string(t) + "-" + std::to_string(i);
        if (!store_->store("Threads", account, "l", secret)) ++failures;
        auto back = store_->lookup("Threads", account);
        if (!back || *back != secret) ++failures;
      }
      if (!store_->remove("Threads", account)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(KeyringTest, CloudKeysThroughTheKeyring) {
  testing_support::LogCapture logs;
  std::map<std::string, std::string> vars{{"OPENAI_API_KEY", "sk-env\r"}};
  paths::EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  SecretStore* s = store_.get();
  EXPECT_EQ(cloud_keys::cloud_key(s, env, "openai"), "sk-env");  // no item yet: the trimmed variable
  ASSERT_TRUE(cloud_keys::cloud_key_set(s, "openai", "  sk-keyring\n"));
  EXPECT_EQ(read_by_attributes("Pellorin", "openai"), "sk-keyring");
  EXPECT_EQ(cloud_keys::cloud_key(s, env, "openai"), "sk-keyring");
  EXPECT_EQ(cloud_keys::cloud_key_set(s, "openai", "   ").error().code(), vq::ErrorCode::emptyCloudKey);
  EXPECT_EQ(read_by_attributes("Pellorin", "openai"), "sk-keyring");
  EXPECT_FALSE(cloud_keys::cloud_key_status(s, env, "groq"));
  ASSERT_TRUE(cloud_keys::cloud_key_delete(s, "openai"));
  ASSERT_TRUE(cloud_keys::cloud_key_delete(s, "groq"));  // never stored
  vars.clear();
  EXPECT_FALSE(cloud_keys::cloud_key_status(s, env, "openai"));
  EXPECT_EQ(logs.count(logging::Level::Error), 0u);
}

}  // namespace
}  // namespace platform
