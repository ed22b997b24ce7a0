// A later launch of the program, as the running instance answers it on the simulated desktop: the main
// window comes up unless the tray was clicked less than a second before, and never while the clock reads
// before 1970. Time is the manual clock's. And the data folder's lock file, which only the user may read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "application/app_context/app_context.hpp"
#include "application/main_window/main_window.hpp"
#include "application/main_window/main_window_testing.hpp"
#include "application/shell/single_instance.hpp"
#include "application/tray/tray.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"

namespace shell {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;

// 2026-01-01 00:00:00 UTC in ms since 1970.
constexpr std::uint64_t NEW_YEAR = 1767225600000;

runtime::SystemTime at_ms(std::int64_t ms) { return runtime::SystemTime(std::chrono::milliseconds(ms)); }

class LaterLaunchTest : public ::testing::Test {
 protected:
  LaterLaunchTest() {
    settings::reset_user_settings_for_tests();
    main_window::reset_window_layer_for_tests();
    tray::TRAY_CLICK_AT.store(0);
    EXPECT_TRUE(desktop().set_up_web(platform::WebSetup{}));
    auto layout = app_context::window_layout("main");
    layout->visible = false;
    EXPECT_TRUE(desktop().create_window(*layout));
  }
  ~LaterLaunchTest() override {
    tray::TRAY_CLICK_AT.store(0);
    main_window::reset_window_layer_for_tests();
    settings::reset_user_settings_for_tests();
  }
  platform::SimDesktopShell& desktop() { return sim->sim_desktop_shell(); }
  bool main_shown() { return desktop().window("main")->visible; }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
};

TEST(LaterLaunchRuleTest, TheWindowWaitsASecondAfterTheTrayClickAndNeverBefore1970) {
  struct Case {
    const char* what;
    std::int64_t now_ms;
    std::uint64_t click_ms;
    bool shows;
  };
  const std::int64_t t = static_cast<std::int64_t>(NEW_YEAR);
  const std::vector<Case> cases{
      {"999 ms after the click", t + 999, NEW_YEAR, false},
      {"1000 ms after the click", t + 1000, NEW_YEAR, true},
      {"at the click", t, NEW_YEAR, false},
      {"the clock set back before the click", t - 5000, NEW_YEAR, false},
      {"never clicked", t, 0, true},
      {"the clock before 1970, never clicked", -1, 0, false},
      {"the clock long before 1970", -86'400'000LL * 365, 0, false},
      {"at 1970 itself, never clicked", 0, 0, false},
      {"a second into 1970, never clicked", 1000, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(later_launch_shows_main_window(at_ms(c.now_ms), c.click_ms), c.shows);
  }
}

TEST_F(LaterLaunchTest, ALaunchRightAfterTheTrayClickLeavesTheWindowAndALaterOneShowsIt) {
  runtime::ManualClock clock(runtime::SteadyClock::now(), at_ms(static_cast<std::int64_t>(NEW_YEAR)));
  tray::TRAY_CLICK_AT.store(NEW_YEAR);
  clock.advance(999ms);
  on_later_launch(*sim, clock);
  EXPECT_FALSE(main_shown());
  clock.advance(1ms);
  on_later_launch(*sim, clock);
  EXPECT_TRUE(main_shown());
}

TEST_F(LaterLaunchTest, ALaunchWhileTheClockReadsBefore1970ShowsNothing) {
  runtime::ManualClock clock(runtime::SteadyClock::now(), at_ms(-60'000));
  on_later_launch(*sim, clock);
  EXPECT_FALSE(main_shown());
}

// The sim's instance: the running one receives each later launch; a process that finds another running
// hands over and is told so.
TEST_F(LaterLaunchTest, TheRunningInstanceReceivesLaterLaunchesAndASecondProcessHandsOver) {
  int launches = 0;
  auto claimed = desktop().claim_instance(APP_ID, true, [&] { ++launches; });
  ASSERT_TRUE(claimed);
  EXPECT_TRUE(*claimed);
  EXPECT_EQ(desktop().claimed_id(), "net.moorfen.voxquill");
  desktop().launch_again();
  EXPECT_EQ(launches, 1);
  EXPECT_FALSE(desktop().claim_instance(APP_ID, true, [] {}));  // once

  struct Case {
    bool wake;
    int woken;
  };
  for (const Case c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.wake ? "shown" : "hidden");
    auto other = platform::make_sim_platform();
    other->sim_desktop_shell().set_other_instance(true);
    auto second = other->sim_desktop_shell().claim_instance(APP_ID, c.wake, [] { ADD_FAILURE(); });
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    EXPECT_EQ(other->sim_desktop_shell().woken(), c.woken);
    other->sim_desktop_shell().launch_again();  // a process that handed over serves nothing
  }
}

// The data folder's lock: an older lock file that others may read becomes the user's alone once taken. (The
// lock is the process's for the rest of its life, so one case here.)
TEST(DataFolderLockTest, AnOlderLockFileIsMadePrivateWhenTaken) {
  testing_support::TempDir data;
  const std::filesystem::path lock = data.path() / INSTANCE_LOCK_FILE;
  testing_support::write_file(lock, "");
  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  EXPECT_EQ(lock_data_folder(data.path()), FolderLock::Held);
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace shell
