// The keychain's contract: generic password items keyed by (service, account), replaced in place, removed
// idempotently, the shared name and text rules applied before any backend call, safe from many threads.
// Each case works under its own service names, so cases may share one real keyring.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contracts/contract.hpp"
#include "platform/secret_store.hpp"

namespace contracts {

struct SecretStoreSubject {
  std::unique_ptr<platform::SecretStore> store;
};

class SecretStoreContract : public Contract<SecretStoreSubject> {
 protected:
  platform::SecretStore& store() { return *subject().store; }
  // A service name of this case only.
  static std::string service(const std::string& suffix) {
    return std::string("VoxQuill contract ") +
           ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " + suffix;
  }
};

TEST_P(SecretStoreContract, ItemsAreKeptPerServiceAndAccountReplacedAndRemoved) {
  auto& s = store();
  const std::string svc = service("a"), other = service("b");
  auto absent = s.lookup(svc, "nobody");
  ASSERT_TRUE(absent) << absent.error().message();
  EXPECT_EQ(*absent, std::nullopt);

  ASSERT_TRUE(s.store(svc, "openai", "label", "sk-first"));
  ASSERT_TRUE(s.store(svc, "groq", "label", "gsk-秘密"));
  ASSERT_TRUE(s.store(other, "openai", "label", "sk-other"));
  EXPECT_EQ(*s.lookup(svc, "openai"), "sk-first");
  EXPECT_EQ(*s.lookup(svc, "groq"), "gsk-秘密");
  EXPECT_EQ(*s.lookup(other, "openai"), "sk-other");

  ASSERT_TRUE(s.store(svc, "openai", "label", "sk-second"));
  EXPECT_EQ(*s.lookup(svc, "openai"), "sk-second");

  ASSERT_TRUE(s.remove(svc, "openai"));
  EXPECT_EQ(*s.lookup(svc, "openai"), std::nullopt);
  auto again = s.remove(svc, "openai");
  EXPECT_TRUE(again) << again.error().message();
  EXPECT_EQ(*s.lookup(svc, "groq"), "gsk-秘密");
  EXPECT_EQ(*s.lookup(other, "openai"), "sk-other");
  ASSERT_TRUE(s.remove(svc, "groq"));
  ASSERT_TRUE(s.remove(other, "openai"));
}

TEST_P(SecretStoreContract, BadNamesAndSecretsAreRefusedWithTheSameText) {
  auto& s = store();
  const std::string nul("a\0b", 3);
  const std::string svc = service("a");
  struct Case {
    const char* name;
    std::function<vq::Error()> call;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"empty service", [&] { return s.lookup("", "a").error(); }, "invalid keyring service name"},
      {"empty account", [&] { return s.store(svc, "", "l", "x").error(); }, "invalid keyring account name"},
      {"NUL in account", [&] { return s.remove(svc, nul).error(); }, "invalid keyring account name"},
      {"bad UTF-8 service", [&] { return s.lookup("\xFF", "a").error(); }, "invalid keyring service name"},
      {"NUL in secret", [&] { return s.store(svc, "a", "l", nul).error(); },
       "keyring store: the secret is not valid text"},
      {"bad UTF-8 secret", [&] { return s.store(svc, "a", "l", "\xC3").error(); },
       "keyring store: the secret is not valid text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call().message(), c.error);
  }
  EXPECT_EQ(*s.lookup(svc, "a"), std::nullopt);  // nothing was stored on the way
}

TEST_P(SecretStoreContract, CallsFromManyThreadsKeepEachItem) {
  auto& s = store();
  const std::string svc = service("threads");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string account = "acct" + std::to_string(t);
      for (int i = 0; i < 4; ++i) {
        const std::string secret = "s-" + std::to_string(t) + "-" + std::to_string(i);
        if (!s.store(svc, account, "l", secret)) ++failures;
        auto back = s.lookup(svc, account);
        if (!back || *back != secret) ++failures;
      }
      if (!s.remove(svc, account)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace contracts
