// The permission report and request through the command handler, on the simulated desktop.
#include <gtest/gtest.h>

#include "command_harness.hpp"
#include "input/hotkey/listener.hpp"
#include "input/hotkey/tap_state_testing.hpp"
#include "input/permissions/permissions.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"

namespace permissions {
namespace {

using platform::InputAccess;

TEST(PermissionsTest, ReportFollowsThePlatformWithKeysInAlphabeticalOrder) {
  auto sim = platform::make_sim_platform();
  testing_support::CommandHarness harness;
  harness.context().platform = sim.get();
  sim->sim_audio_input().unplug();

  auto none = harness.call("permissions_status");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.value.dump(),
            R"({"accessibility":false,"eventTapActive":false,"inputMonitoring":2,"microphone":false,)"
            R"("microphoneStatus":"notDetermined"})");

  sim->sim_permissions().set_accessibility(true);
  sim->sim_permissions().set_input_monitoring(InputAccess::Denied);
  sim->sim_audio_input().plug("Built-in microphone");
  auto some = harness.call("permissions_status");
  EXPECT_EQ(some.value["accessibility"], true);
  EXPECT_EQ(some.value["inputMonitoring"], 1);
  EXPECT_EQ(some.value["microphone"], true);
  EXPECT_EQ(some.value["microphoneStatus"], "authorized");

  // microphone is true exactly when the status is authorized.
  for (auto a : {platform::MicAuthorization::Denied, platform::MicAuthorization::Restricted}) {
    sim->sim_audio_input().set_authorization(a);
    auto r = permissions_status(sim.get());
    EXPECT_FALSE(r.microphone());
    EXPECT_EQ(report_json(r)["microphone"], false);
  }
}

TEST(PermissionsTest, EventTapActiveWhileTheListenersTapRunsEnabled) {
  auto sim = platform::make_sim_platform();
  runtime::ManualClock clock;
  hotkey::reset_hotkey_statics_for_tests();
  EXPECT_FALSE(permissions_status(sim.get()).event_tap_active);
  sim->sim_event_tap().set_creation_fails(true);
  {
    hotkey::HotkeyListener listener(nullptr, state::make_runtime_state(), sim->event_tap(), clock,
                                    {.run_watchdog = false});
    listener.start();
    while (sim->sim_event_tap().creations() == 0) std::this_thread::yield();
    EXPECT_FALSE(permissions_status(sim.get()).event_tap_active);  // no tap: retrying
    sim->sim_event_tap().set_creation_fails(false);
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(hotkey::CREATE_RETRY);
    ASSERT_TRUE(sim->sim_event_tap().wait_running());
    EXPECT_TRUE(permissions_status(sim.get()).event_tap_active);
    sim->sim_event_tap().disable_tap();
    EXPECT_TRUE(permissions_status(sim.get()).event_tap_active);  // re-enabled by the callback at once
  }
  EXPECT_FALSE(permissions_status(sim.get()).event_tap_active);
}

TEST(PermissionsTest, RequestAsksThePlatformAndAnswersNull) {
  auto sim = platform::make_sim_platform();
  testing_support::CommandHarness harness;
  harness.context().platform = sim.get();
  sim->sim_permissions().set_grant_on_request(true);
  auto r = harness.call("request_ax_permission");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_EQ(sim->sim_permissions().requests(), 1u);
  EXPECT_EQ(harness.call("permissions_status").value["accessibility"], true);

  harness.context().platform = nullptr;  // before start-up installed one: still an answer
  EXPECT_TRUE(harness.call("request_ax_permission").ok);
  EXPECT_TRUE(harness.call("permissions_status").ok);
}

}  // namespace
}  // namespace permissions
