#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/cloud_keys/cloud_keys_testing.hpp"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "test_support.hpp"

namespace cloud_keys {
namespace {

using platform::SimSecretStore;
using testing_support::LogCapture;
using vq::ErrorCode;

struct FakeEnv {
  std::map<std::string, std::string> vars;
  paths::EnvLookup lookup() const {
    return [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  }
};

std::optional<ErrorCode> code_of(const vq::Result<void>& r) {
  if (r) return std::nullopt;
  return r.error().code();
}

std::string stored(const SimSecretStore& s, const std::string& provider) {
  auto item = s.item("Pellorin", provider);
  return item ? item->secret : "<none>";
}

TEST(CloudKeysTest, SetTrimsAndLookupReturnsTheStoredKey) {
  SimSecretStore store;
  FakeEnv env;
  for (const char* entered : {"  sk-one  ", "sk-one\n", "\tsk-one\r\n", "\u3000sk-one"}) {
    SCOPED_TRACE(entered);
    ASSERT_TRUE(cloud_key_set(&store, "openai", entered));
    EXPECT_EQ(stored(store, "openai"), "sk-one");
    EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), "sk-one");
  }
  // The longest key that is kept, white space around it aside.
  const std::string longest = "sk-" + std::string(MAX_KEY_BYTES - 3, 'k');
  ASSERT_TRUE(cloud_key_set(&store, "openai", " " + longest + "\n"));
  EXPECT_EQ(stored(store, "openai"), longest);
  ASSERT_TRUE(cloud_key_set(&store, "openai", "sk-one"));
  ASSERT_TRUE(cloud_key_set(&store, "groq", "gsk-two"));
  EXPECT_EQ(store.item("Pellorin", "groq")->label, "Voxquill groq API key");
  EXPECT_EQ(cloud_key(&store, env.lookup(), "groq"), "gsk-two");
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), "sk-one");
  EXPECT_EQ(store.size(), 2u);
}

TEST(CloudKeysTest, RefusedKeysLeaveTheStoredKeyAlone) {
  struct Case {
    const char* provider;
    std::string key;
    ErrorCode code;
  } cases[] = {
      {"openai", "   ", ErrorCode::emptyCloudKey},
      {"openai", "", ErrorCode::emptyCloudKey},
      {"openai", " \r\n\t", ErrorCode::emptyCloudKey},
      {"openai", "sk-a\r\nX-Other: 1", ErrorCode::saveCloudKeyFailed},  // would forge a header
      {"openai", std::string("sk-a\0b", 6), ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-\xFF", ErrorCode::saveCloudKeyFailed},
      // A lone surrogate, as the page bridge hands it on (U+FFFD), alone and inside a key.
      {"openai", "\xEF\xBF\xBD", ErrorCode::saveCloudKeyFailed},
      {"openai", std::string("sk-a\xEF\xBF\xBD") + "b", ErrorCode::saveCloudKeyFailed},
      // Invisible characters, inside a key or at its ends, alone too.
      {"openai", "sk-a\u2028b", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u2028", ErrorCode::saveCloudKeyFailed},
      {"openai", "\u2028", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u2029b", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u200Bb", ErrorCode::saveCloudKeyFailed},
      {"openai", "\u200Bsk-a", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u202Eb", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u2066b", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u200Db", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u2060b", ErrorCode::saveCloudKeyFailed},
      {"openai", "\uFEFFsk-a", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a\u00ADb", ErrorCode::saveCloudKeyFailed},
      {"openai", "sk-a" + std::string(MAX_KEY_BYTES - 3, 'k'), ErrorCode::saveCloudKeyFailed},  // too long
      {"openai", "sk-a" + std::string(4 << 20, 'k'), ErrorCode::saveCloudKeyFailed},
      {"OpenAI", "sk-new", ErrorCode::unsupportedCloudProvider},
      {"Groq", "sk-new", ErrorCode::unsupportedCloudProvider},
      {"anthropic", "sk-new", ErrorCode::unsupportedCloudProvider},
      {"", "sk-new", ErrorCode::unsupportedCloudProvider},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " [" + c.key.substr(0, 40) + "] of " +
                 std::to_string(c.key.size()));
    SimSecretStore store;
    ASSERT_TRUE(cloud_key_set(&store, "openai", "sk-old"));
    LogCapture logs;
    EXPECT_EQ(code_of(cloud_key_set(&store, c.provider, c.key)), c.code);
    EXPECT_EQ(stored(store, "openai"), "sk-old");
    EXPECT_EQ(store.size(), 1u);
    for (const auto& line : logs.lines())
      EXPECT_EQ(line.message.find("sk-a"), std::string::npos) << line.message;
  }
}

// A key holding an invisible character is refused as one holding a lone surrogate is: the same error, the
// same log line; one with visible characters beyond ASCII is stored.
TEST(CloudKeysTest, InvisibleCharactersAreRefusedAsALoneSurrogateIs) {
  const auto refusal = [](const std::string& key) {
    SimSecretStore store;
    LogCapture logs;
    const auto r = cloud_key_set(&store, "groq", key);
    EXPECT_FALSE(r);
    EXPECT_EQ(store.size(), 0u);
    const std::string line = logs.lines().empty() ? "" : logs.lines().back().message;
    const auto code = code_of(r);
    return code ? std::string(vq::error_code_name(*code)) + ": " + r.error().message() + " / " + line
                : std::string("stored");
  };
  const std::string surrogate = refusal(
      "gsk-a\xEF\xBF\xBD"
      "b");
  EXPECT_NE(surrogate.find("saveCloudKeyFailed: "), std::string::npos) << surrogate;
  for (const char* key : {"gsk-a\u2028b", "gsk-a\u200Bb", "gsk-a\u202Eb", "\u2028", "gsk-a\u2029"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(refusal(key), surrogate);
  }
  SimSecretStore store;
  ASSERT_TRUE(cloud_key_set(&store, "groq", "gsk-é\u00A0x"));
  EXPECT_EQ(stored(store, "groq"), "gsk-é\u00A0x");
  // A key stored so by an earlier version is not used either.
  ASSERT_TRUE(store.store("Pellorin", "openai", "old", "sk-a\u200Bb"));
  EXPECT_EQ(cloud_key(&store, FakeEnv{}.lookup(), "openai"), std::nullopt);
}

TEST(CloudKeysTest, ATooLongKeyIsRefusedSayingWhy) {
  SimSecretStore store;
  LogCapture logs;
  const auto r = cloud_key_set(&store, "groq", std::string(5000, 'g'));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), ErrorCode::saveCloudKeyFailed);
  EXPECT_EQ(r.error().message(), "the groq API key is 5000 bytes long; a key may have at most 4096");
  ASSERT_FALSE(logs.lines().empty());
  EXPECT_EQ(logs.lines().back().message, "refused to store " + r.error().message());
  EXPECT_EQ(store.size(), 0u);
}

TEST(CloudKeysTest, Delete) {
  SimSecretStore store;
  EXPECT_TRUE(cloud_key_delete(&store, "openai"));  // never stored
  ASSERT_TRUE(cloud_key_set(&store, "openai", "sk-one"));
  ASSERT_TRUE(cloud_key_set(&store, "groq", "gsk-two"));
  EXPECT_TRUE(cloud_key_delete(&store, "openai"));
  EXPECT_FALSE(store.item("Pellorin", "openai"));
  EXPECT_EQ(stored(store, "groq"), "gsk-two");
  EXPECT_EQ(code_of(cloud_key_delete(&store, "OpenAI")), ErrorCode::unsupportedCloudProvider);
  EXPECT_EQ(code_of(cloud_key_delete(&store, "Groq")), ErrorCode::unsupportedCloudProvider);
  EXPECT_EQ(stored(store, "groq"), "gsk-two");
}

TEST(CloudKeysTest, LookupOrderAndUsableValues) {
  struct Case {
    const char* name;
    std::optional<std::string> planted;  // keychain value
    std::optional<std::string> env;      // OPENAI_API_KEY
    std::optional<std::string> expect;
  };
  const std::vector<Case> cases = {
      {"keychain wins over the environment", "sk-chain", "sk-env", "sk-chain"},
      {"environment when no item", std::nullopt, "sk-env", "sk-env"},
      {"blank item falls through", "   ", "sk-env", "sk-env"},
      {"empty item falls through", "", "sk-env", "sk-env"},
      {"item with a line break inside falls through", "sk-a\nb", "sk-env", "sk-env"},
      {"item a lone surrogate was stored as falls through", "\xEF\xBF\xBD", "sk-env", "sk-env"},
      {"item stored by another program is trimmed", " sk-chain\n", std::nullopt, "sk-chain"},
      {"environment from a CRLF .env is trimmed", std::nullopt, "sk-env\r", "sk-env"},
      {"environment with surrounding blanks is trimmed", std::nullopt, "  sk-env  ", "sk-env"},
      {"environment of only white space", std::nullopt, " \t ", std::nullopt},
      {"environment empty", std::nullopt, "", std::nullopt},
      {"environment with a header inside", std::nullopt, "sk-env\r\nX-Other: 1", std::nullopt},
      {"environment with an escape character", std::nullopt, "sk-\x1b[0m", std::nullopt},
      {"environment not valid text", std::nullopt, "sk-\xFF", std::nullopt},
      {"nothing anywhere", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimSecretStore store;
    if (c.planted) store.plant("Pellorin", "openai", *c.planted);
    FakeEnv env;
    if (c.env) env.vars["OPENAI_API_KEY"] = *c.env;
    EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), c.expect);
    EXPECT_EQ(cloud_key_status(&store, env.lookup(), "openai"), c.expect.has_value());
    EXPECT_EQ(openai_key_present(&store, env.lookup()), c.expect.has_value());
  }
}

TEST(CloudKeysTest, EnvironmentVariablePerProvider) {
  EXPECT_EQ(env_var_name("openai"), "OPENAI_API_KEY");
  EXPECT_EQ(env_var_name("groq"), "GROQ_API_KEY");
  SimSecretStore store;
  FakeEnv env;
  env.vars["GROQ_API_KEY"] = "gsk-env";
  EXPECT_EQ(cloud_key(&store, env.lookup(), "groq"), "gsk-env");
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), std::nullopt);
  EXPECT_TRUE(cloud_key_status(&store, env.lookup(), "groq"));
  EXPECT_FALSE(openai_key_present(&store, env.lookup()));
  // The status command only knows the two providers, even when a variable exists for another spelling.
  env.vars["OPENAI_API_KEY"] = "sk-env";
  EXPECT_FALSE(cloud_key_status(&store, env.lookup(), "OpenAI"));
  EXPECT_FALSE(cloud_key_status(&store, env.lookup(), "mistral"));
  EXPECT_EQ(cloud_key(&store, env.lookup(), std::string_view("open\0ai", 7)), std::nullopt);
}

TEST(CloudKeysTest, UnavailableKeychain) {
  SimSecretStore unavailable;
  unavailable.set_available(false);
  for (platform::SecretStore* store :
       {static_cast<platform::SecretStore*>(&unavailable), static_cast<platform::SecretStore*>(nullptr)}) {
    SCOPED_TRACE(store ? "keychain failing" : "no keychain");
    LogCapture logs;
    EXPECT_EQ(code_of(cloud_key_set(store, "openai", "sk-secret-one")), ErrorCode::saveCloudKeyFailed);
    EXPECT_EQ(code_of(cloud_key_delete(store, "openai")), ErrorCode::deleteCloudKeyFailed);
    EXPECT_EQ(code_of(cloud_key_set(store, "OpenAI", "sk-secret-one")), ErrorCode::unsupportedCloudProvider);
    FakeEnv env;
    EXPECT_FALSE(cloud_key_status(store, env.lookup(), "openai"));
    env.vars["OPENAI_API_KEY"] = "sk-env";
    EXPECT_EQ(cloud_key(store, env.lookup(), "openai"), "sk-env");
    EXPECT_TRUE(cloud_key_status(store, env.lookup(), "openai"));
    ASSERT_EQ(logs.count(logging::Level::Error), 2u);
    for (const auto& line : logs.lines()) {
      EXPECT_EQ(line.message.find("sk-secret-one"), std::string::npos) << line.message;
    }
  }
}

TEST(CloudKeysTest, EveryLookupAsksTheKeychainAfresh) {
  SimSecretStore store;
  FakeEnv env;
  ASSERT_TRUE(cloud_key_set(&store, "openai", "sk-one"));
  const size_t before = store.calls();
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), "sk-one");
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), "sk-one");
  EXPECT_EQ(store.calls(), before + 2);
  ASSERT_TRUE(cloud_key_set(&store, "openai", "sk-two"));
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), "sk-two");
  ASSERT_TRUE(cloud_key_delete(&store, "openai"));
  EXPECT_EQ(cloud_key(&store, env.lookup(), "openai"), std::nullopt);
}

TEST(CloudKeysTest, ProcessWrappersUseTheInstalledPlatform) {
  platform::reset_current_for_tests();
  ::unsetenv("GROQ_API_KEY");
  EXPECT_EQ(code_of(cloud_key_set("groq", "gsk-x")), ErrorCode::saveCloudKeyFailed);  // nothing installed
  auto installed = platform::make_sim_platform();
  SimSecretStore& sim = installed->sim_secret_store();
  ASSERT_TRUE(platform::install(std::move(installed)));
  EXPECT_FALSE(platform::install(platform::make_sim_platform()));
  ASSERT_TRUE(cloud_key_set("groq", " gsk-x "));
  EXPECT_EQ(cloud_key("groq"), "gsk-x");
  EXPECT_TRUE(cloud_key_status("groq"));
  EXPECT_EQ(sim.item("Pellorin", "groq")->secret, "gsk-x");
  ASSERT_TRUE(cloud_key_delete("groq"));
  EXPECT_FALSE(cloud_key_status("groq"));
  ::setenv("GROQ_API_KEY", "gsk-env\r", 1);
  EXPECT_EQ(cloud_key("groq"), "gsk-env");
  ::unsetenv("GROQ_API_KEY");
  platform::reset_current_for_tests();
}

TEST(CloudKeysTest, KeysOfTheEnvironmentAreHeldAndLeaveIt) {
  forget_held_keys_for_tests();
  ::setenv("OPENAI_API_KEY", "sk-exported", 1);
  ::setenv("GROQ_API_KEY", "", 1);  // set, if blank: held as it is, never replaced
  EXPECT_EQ(take_keys_from_environment(), (std::vector<std::string>{"OPENAI_API_KEY", "GROQ_API_KEY"}));
  EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
  EXPECT_EQ(std::getenv("GROQ_API_KEY"), nullptr);
  hold_key_variable("OPENAI_API_KEY", "sk-from-a-file");
  hold_key_variable("GROQ_API_KEY", "gsk-from-a-file");
  EXPECT_EQ(key_env("OPENAI_API_KEY"), "sk-exported");
  EXPECT_EQ(key_env("GROQ_API_KEY"), "");
  EXPECT_EQ(key_env("HOME"), paths::process_env("HOME")) << "other names are the environment's";
  EXPECT_TRUE(take_keys_from_environment().empty());

  platform::reset_current_for_tests();
  ASSERT_TRUE(platform::install(platform::make_sim_platform()));
  EXPECT_EQ(cloud_key("openai"), "sk-exported");
  EXPECT_TRUE(openai_key_present());
  EXPECT_FALSE(cloud_key_status("groq"));
  platform::reset_current_for_tests();
  forget_held_keys_for_tests();
}

}  // namespace
}  // namespace cloud_keys
