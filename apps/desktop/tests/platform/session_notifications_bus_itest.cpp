// The session notifications on Linux against a fake logind on a private system bus and a fake screen saver
// on a private session bus (support/fake_session, started per test; the buses by the test's wrapper).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/session/session_monitor.hpp"
#include "base/app/paths.hpp"
#include "contracts/session_notifications_contract.hpp"
#include "dictation/dictation_control/control.hpp"
#include "mpris_player.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/linux/linux_session_notifications.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using platform::SessionChange;

// What a watch received, waited for with a bound (real buses deliver on their own thread).
class Received {
 public:
  platform::SessionWatch watch() {
    platform::SessionWatch w;
    w.changed = [this](SessionChange c) {
      std::lock_guard lock(mu_);
      changes_.push_back(c);
      cv_.notify_all();
    };
    w.note = [this](const std::string& line) {
      std::lock_guard lock(mu_);
      notes_.push_back(line);
      cv_.notify_all();
    };
    return w;
  }
  // The note that starts with `prefix`, once it came.
  std::string note(const std::string& prefix) {
    std::unique_lock lock(mu_);
    std::string found;
    cv_.wait_for(lock, 10s, [&] {
      for (const auto& n : notes_)
        if (n.rfind(prefix, 0) == 0) return found = n, true;
      return false;
    });
    return found;
  }
  std::vector<SessionChange> changes(size_t count) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return changes_.size() >= count; });
    std::vector<SessionChange> out = changes_;
    changes_.clear();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SessionChange> changes_;
  std::vector<std::string> notes_;
};

// Makes the fake send a signal; true once the bus has it.
bool emit(const std::string& what) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/net/moorfen/voxquill/FakeSession",
      "net.moorfen.voxquill.FakeSession", "Emit", g_variant_new("(s)", what.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (error) {
    ADD_FAILURE() << what << ": " << error->message;
    g_error_free(error);
  }
  if (r) g_variant_unref(r);
  return r != nullptr;
}

std::unique_ptr<testing_support::ChildProcess> start_fake(std::vector<std::string> args = {}) {
  const char* program = std::getenv("VOXQUILL_FAKE_SESSION");
  if (!program) return nullptr;
  args.insert(args.begin(), program);
  auto fake = std::make_unique<testing_support::ChildProcess>(args);
  if (fake->read_line(10s) != std::optional<std::string>("ready")) return nullptr;
  return fake;
}

// Each case sends signals that must not count, then one that must, on the same bus (its signals arrive in
// order): a wrong signal would arrive first.
TEST(SessionNotificationsBusTest, OnlyOurSessionsSignalsFromTheirOwnersCount) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  Received got;
  auto role = platform::make_linux_session_notifications();
  ASSERT_TRUE(role->watch(got.watch()));
  EXPECT_EQ(got.note("SESSION-MONITOR watching:"),
            "SESSION-MONITOR watching: screen saver; sleep; session /org/freedesktop/login1/session/c1;");
  struct Case {
    const char* name;
    std::vector<std::string> signals;
    SessionChange expected;
  };
  const std::vector<Case> cases = {
      {"our session locks", {"lock c1"}, SessionChange::ScreenLocked},
      {"another session's lock is not ours", {"lock c2", "lock c1"}, SessionChange::ScreenLocked},
      {"a lock from a peer that is not logind", {"impostor-lock c1", "lock c1"}, SessionChange::ScreenLocked},
      {"the screen saver ends, then starts",
       {"screensaver false", "screensaver true"},
       SessionChange::DisplaySleeping},
      {"a resume, then a sleep", {"sleep false", "sleep true"}, SessionChange::SystemSleeping},
      {"our session active, another inactive, then ours inactive",
       {"active c1 true", "active c2 false", "active c1 false"},
       SessionChange::SessionInactive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& s : c.signals) ASSERT_TRUE(emit(s));
    EXPECT_EQ(got.changes(1), std::vector<SessionChange>{c.expected});
  }
}

platform::LinuxSessionBuses buses(std::string session_id) {
  platform::LinuxSessionBuses b;
  b.session_id = std::move(session_id);
  return b;
}

// A process logind does not know (a session of its own started by hand) falls back to XDG_SESSION_ID; with
// none the sleep is still watched.
TEST(SessionNotificationsBusTest, WithoutASessionForThePidTheSessionIdNamesIt) {
  auto fake = start_fake({"--no-pid"});
  ASSERT_TRUE(fake);
  {
    Received got;
    auto role = platform::make_linux_session_notifications(buses("c2"));
    ASSERT_TRUE(role->watch(got.watch()));
    EXPECT_EQ(got.note("SESSION-MONITOR watching:"),
              "SESSION-MONITOR watching: screen saver; sleep; session /org/freedesktop/login1/session/c2;");
    ASSERT_TRUE(emit("lock c1"));
    ASSERT_TRUE(emit("lock c2"));
    EXPECT_EQ(got.changes(1), std::vector<SessionChange>{SessionChange::ScreenLocked});
  }
  Received got;
  auto role = platform::make_linux_session_notifications(buses(""));
  ASSERT_TRUE(role->watch(got.watch()));
  EXPECT_EQ(got.note("SESSION-MONITOR no login session"),
            "SESSION-MONITOR no login session of ours: GetSessionByPID: PID does not belong to any known "
            "session; XDG_SESSION_ID is not set");
  EXPECT_EQ(got.note("SESSION-MONITOR watching:"), "SESSION-MONITOR watching: screen saver; sleep;");
  ASSERT_TRUE(emit("sleep true"));
  EXPECT_EQ(got.changes(1), std::vector<SessionChange>{SessionChange::SystemSleeping});
}

// No system bus: one line, and the screen saver still cancels a dictation (through the monitor, with the
// dictation control's own cancel).
TEST(SessionNotificationsBusTest, WithoutASystemBusTheScreenSaverStillCancelsADictation) {
  auto fake = start_fake();
  ASSERT_TRUE(fake);
  testing_support::TempDir dir;
  platform::LinuxSessionBuses no_system;
  no_system.system_address = "unix:path=" + (dir.path() / "no-bus").string();
  auto role = platform::make_linux_session_notifications(no_system);
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  testing_support::LogCapture log;
  auto rt = state::make_runtime_state();
  rt->lock()->status = state::ListeningStatus::Listening;
  ASSERT_TRUE(session::start_session_monitor(*role, app.handle(), rt,
                                             dictation_pipeline::control::cancel_active_recording));
  // The monitor's notes go to the debug log; the watch is in place once it says so.
  const auto debug_file = *paths::app_data_dir_from_env() / "translate-debug.log";
  ASSERT_TRUE(testing_support::eventually([&] {
    return testing_support::read_file(debug_file).find("SESSION-MONITOR watching:") != std::string::npos;
  }));
  ASSERT_TRUE(emit("screensaver true"));
  ASSERT_TRUE(emitter->wait_for(state::LOG_EVENT));
  EXPECT_TRUE(emitter->logged("Recording cancelled: display sleeping"));
  EXPECT_EQ(rt->lock()->status, state::ListeningStatus::Idle);
  const std::string debug = testing_support::read_file(debug_file);
  EXPECT_NE(debug.find("SESSION-MONITOR no system bus: "), std::string::npos) << debug;
  EXPECT_NE(debug.find("SESSION-MONITOR watching: screen saver;\n"), std::string::npos) << debug;
}

}  // namespace

namespace contracts {

// The contract on the Linux backend: a fresh fake logind and screen saver per case.
VOXQUILL_CONTRACT_BACKEND(SessionNotificationsContract, Linux, [] {
  SessionNotificationsSubject s;
  std::shared_ptr<testing_support::ChildProcess> fake = start_fake();
  EXPECT_TRUE(fake) << "the fake logind did not come up";
  s.keep = fake;
  s.role = platform::make_linux_session_notifications();
  s.cause = [](platform::SessionChange c) {
    switch (c) {
      case platform::SessionChange::ScreenLocked:
        return emit("lock c1");
      case platform::SessionChange::DisplaySleeping:
        return emit("screensaver true");
      case platform::SessionChange::SystemSleeping:
        return emit("sleep true");
      case platform::SessionChange::SessionInactive:
        return emit("active c1 false");
    }
    return false;
  };
  s.ready = [](const std::function<std::vector<std::string>()>& notes) {
    return testing_support::eventually([&] {
      for (const auto& n : notes())
        if (n.rfind("SESSION-MONITOR watching:", 0) == 0) return true;
      return false;
    });
  };
  return s;
});

}  // namespace contracts
