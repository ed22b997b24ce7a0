// The Linux keychain against a Secret Service that never answers (a locked keyring waiting on an unlock
// prompt looks the same to the caller): every call gives up after its time-out and the store keeps working
// afterwards. Runs in a private, otherwise empty D-Bus session (support/with_session_bus.sh); the test itself
// owns the Secret Service name and swallows every method call sent to it.
#include <gio/gio.h>

#include <atomic>

#include <gtest/gtest.h>

#include "persist/cloud_keys/cloud_keys.hpp"
#include "platform/linux/linux_secret_store.hpp"
#include "test_support.hpp"

namespace platform {
namespace {

std::atomic<bool> g_swallow{true};

GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_swallow.load() &&
      g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

class SilentSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(address) << (error ? error->message
                                   : "no session bus; run through support/with_session_bus.sh");
    conn_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_TRUE(conn_) << error->message;
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(reply) << error->message;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    ASSERT_EQ(result, 1u) << "could not become the Secret Service";
    g_dbus_connection_add_filter(conn_, swallow_calls, nullptr, nullptr);
  }
  void TearDown() override {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
  }
  GDBusConnection* conn_ = nullptr;
};

TEST_F(SilentSecretService, CallsTimeOutAndLookupsFallBackToTheEnvironment) {
  using namespace std::chrono_literals;
  auto store = make_linux_secret_store(SecretStoreTimeouts{200ms, 300ms});
  g_swallow = true;

  auto found = store->lookup("Pellorin", "openai");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "keyring lookup: the Secret Service did not answer within 200 ms");
  auto stored = store->store("Pellorin", "openai", "l", "sk-never");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message(), "keyring store: the Secret Service did not answer within 300 ms");
  auto removed = store->remove("Pellorin", "openai");
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().message(), "keyring delete: the Secret Service did not answer within 300 ms");

  testing_support::LogCapture logs;
  EXPECT_EQ(cloud_keys::cloud_key_set(store.get(), "openai", "sk-never").error().code(),
            vq::ErrorCode::saveCloudKeyFailed);
  EXPECT_EQ(cloud_keys::cloud_key_delete(store.get(), "openai").error().code(),
            vq::ErrorCode::deleteCloudKeyFailed);
  paths::EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    if (name == "OPENAI_API_KEY") return std::string("sk-env");
    return std::nullopt;
  };
  EXPECT_EQ(cloud_keys::cloud_key(store.get(), env, "openai"), "sk-env");
  EXPECT_FALSE(cloud_keys::cloud_key_status(store.get(), env, "groq"));
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("sk-never"), std::string::npos);

  // Once the service answers again (here: with errors, as it has no objects), calls come back with its
  // answer instead of a time-out: the worker was not left stuck on the abandoned calls.
  g_swallow = false;
  auto answered = store->lookup("Pellorin", "openai");
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error().message().find("did not answer"), std::string::npos)
      << answered.error().message();
}

}  // namespace
}  // namespace platform
