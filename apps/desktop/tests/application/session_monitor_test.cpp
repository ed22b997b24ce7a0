// The session monitor over the simulated session: a change cancels a running dictation with its reason and
// leaves every other state alone.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/session/session_monitor.hpp"
#include "dictation/dictation_control/control.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/sim/sim_session_notifications.hpp"
#include "test_support.hpp"

namespace {

using platform::SessionChange;
using state::ListeningStatus;

struct Cancel {
  std::string reason;
  ListeningStatus status_seen;
};

TEST(SessionMonitorTest, EachChangeCancelsARunningDictationWithItsReasonAndNothingElse) {
  struct Case {
    ListeningStatus status;
    SessionChange change;
    std::string reason;  // empty: no cancel
  };
  const std::vector<Case> cases = {
      {ListeningStatus::Listening, SessionChange::ScreenLocked, "Recording cancelled: screen locked"},
      {ListeningStatus::Listening, SessionChange::DisplaySleeping, "Recording cancelled: display sleeping"},
      {ListeningStatus::Stopping, SessionChange::SystemSleeping, "Recording cancelled: system sleeping"},
      {ListeningStatus::Processing, SessionChange::SessionInactive,
       "Recording cancelled: user session inactive"},
      {ListeningStatus::Idle, SessionChange::DisplaySleeping, ""},
      {ListeningStatus::Idle, SessionChange::ScreenLocked, ""},
      {ListeningStatus::Failed, SessionChange::SystemSleeping, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(platform::session_change_name(c.change)) + " while " +
                 std::string(state::diagnostic_name(c.status)));
    platform::SimSessionNotifications session;
    auto rt = state::make_runtime_state();
    rt->lock()->status = c.status;
    std::vector<Cancel> cancels;
    ASSERT_TRUE(session::start_session_monitor(
        session, nullptr, rt,
        [&](const state::SharedRuntimeState& s, const app::AppHandle*, const std::string& reason) {
          // The observer has let the runtime state go before it cancels (the cancel takes it).
          cancels.push_back({reason, s->lock()->status});
        }));
    ASSERT_TRUE(session.inject(c.change));
    if (c.reason.empty()) {
      EXPECT_TRUE(cancels.empty());
    } else {
      ASSERT_EQ(cancels.size(), 1u);
      EXPECT_EQ(cancels[0].reason, c.reason);
      EXPECT_EQ(cancels[0].status_seen, c.status);
    }
  }
}

// Through the dictation control's own cancel: the dictation ends, the log and the windows say why.
TEST(SessionMonitorTest, AScreenLockEndsTheDictationAndTheWindowsAreToldWhy) {
  auto emitter = std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app(emitter);
  platform::SimSessionNotifications session;
  auto rt = state::make_runtime_state();
  rt->lock()->status = ListeningStatus::Listening;
  const uint64_t before = rt->lock()->session;
  ASSERT_TRUE(session::start_session_monitor(session, app.handle(), rt,
                                             dictation_pipeline::control::cancel_active_recording));
  ASSERT_TRUE(session.inject(SessionChange::ScreenLocked));
  EXPECT_EQ(rt->lock()->status, ListeningStatus::Idle);
  EXPECT_GT(rt->lock()->session, before);
  EXPECT_TRUE(emitter->logged("Recording cancelled: screen locked"));
  EXPECT_EQ(emitter->texts(state::STATUS_EVENT).back(), "idle");
  // Idle now: a second change does nothing at all.
  emitter->clear();
  ASSERT_TRUE(session.inject(SessionChange::DisplaySleeping));
  EXPECT_TRUE(emitter->events().empty());
}

TEST(SessionMonitorTest, TheRoleTakesOneWatchAndAFailedOneCanBeRetried) {
  platform::SimSessionNotifications session;
  auto rt = state::make_runtime_state();
  auto cancel = [](const state::SharedRuntimeState&, const app::AppHandle*, const std::string&) {};
  EXPECT_FALSE(session.inject(SessionChange::ScreenLocked));  // nothing watches yet
  session.fail_next("no session bus");
  auto failed = session::start_session_monitor(session, nullptr, rt, cancel);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no session bus");
  EXPECT_FALSE(session.watching());
  ASSERT_TRUE(session::start_session_monitor(session, nullptr, rt, cancel));
  EXPECT_TRUE(session.watching());
  EXPECT_FALSE(session::start_session_monitor(session, nullptr, rt, cancel));
  EXPECT_FALSE(session.watch({}));
}

}  // namespace
