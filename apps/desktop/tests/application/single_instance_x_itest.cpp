// One instance per session with the real program under Xvfb on a private session bus: a later launch hands
// itself to the running instance and ends with status 0; the running instance then shows its main window,
// unless the later launch was hidden; its close only hides it. A later launch that cannot hand over (the
// first hangs, or there is no session bus) finds the data folder locked and ends with status 1. A program
// driven by WebDriver (--automation) runs beside the other.
#include <gtest/gtest.h>
#include <signal.h>

#include "mpris_player.hpp"
#include "temp_home.hpp"
#include "voxquill_process.hpp"
#include "x_capture.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempHome;
using testing_support::VoxquillProcess;

constexpr const char* STARTED = "] INFO start-up complete";
constexpr const char* SHOWN = "launched again: showing the main window";

// The main window (780 × 680) among the program's viewable windows, all titled alike.
bool main_window_viewable() {
  for (const platform::Rect& r : testing_support::viewable_frames("Voxquill"))
    if (r.width == 780 && r.height == 680) return true;
  return false;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class SingleInstanceTest : public ::testing::Test {
 protected:
  SingleInstanceTest() { home.write_settings(); }
  std::map<std::string, std::string> env() const { return home.env({{"VOXQUILL_PLATFORM", "linux"}}); }
  TempHome home;
};

TEST_F(SingleInstanceTest, ALaterLaunchShowsTheRunningMainWindowAndEndsAHiddenOneShowsNothing) {
  VoxquillProcess first(env(), home.path() / "first.log", {"--hidden"});
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.wait_for(STARTED, 60s)) << first.output();
  EXPECT_FALSE(main_window_viewable()) << "started hidden";

  {
    VoxquillProcess hidden(env(), home.path() / "hidden.log", {"--hidden"});
    EXPECT_EQ(hidden.wait_exit(30s), 0) << hidden.output();
    EXPECT_NE(hidden.output().find("Voxquill runs already"), std::string::npos) << hidden.output();
    EXPECT_EQ(hidden.output().find(STARTED), std::string::npos) << hidden.output();
  }
  VoxquillProcess plain(env(), home.path() / "plain.log");
  EXPECT_EQ(plain.wait_exit(30s), 0) << plain.output();
  EXPECT_EQ(plain.output().find(STARTED), std::string::npos) << plain.output();

  ASSERT_TRUE(first.wait_for(SHOWN, 10s)) << first.output();
  EXPECT_TRUE(eventually(main_window_viewable, 10s)) << first.output();
  // The hidden launch, which reached the bus before the plain one, told the running instance nothing.
  EXPECT_EQ(count(first.output(), "launched again"), 1u) << first.output();

  // The window manager's close hides the window; the process runs on and a later launch brings it back.
  ASSERT_TRUE(testing_support::request_close("Voxquill", 780, 680));
  EXPECT_TRUE(eventually([] { return !main_window_viewable(); }, 10s)) << first.output();
  VoxquillProcess again(env(), home.path() / "again.log");
  EXPECT_EQ(again.wait_exit(30s), 0) << again.output();
  EXPECT_TRUE(eventually(main_window_viewable, 10s)) << first.output();
  EXPECT_EQ(first.terminate(), 0) << first.output();
}

TEST_F(SingleInstanceTest, AProgramDrivenByWebDriverRunsBesideTheRunningOne) {
  VoxquillProcess first(env(), home.path() / "first.log", {"--hidden"});
  ASSERT_TRUE(first.wait_for(STARTED, 60s)) << first.output();
  VoxquillProcess driven(env(), home.path() / "driven.log", {"--hidden", "--automation"});
  ASSERT_TRUE(driven.wait_for(STARTED, 60s)) << driven.output();
  // Start-up ran through in the driven program: it did not hand itself over, and the first heard nothing.
  EXPECT_EQ(driven.output().find("Voxquill runs already"), std::string::npos) << driven.output();
  EXPECT_EQ(first.output().find("launched again"), std::string::npos) << first.output();
  EXPECT_EQ(first.terminate(), 0) << first.output();
}

// The first instance stops answering (SIGSTOP, standing for a main loop that hangs), or there is no session
// bus to ask: a second start cannot hand itself over, finds the data folder locked, says so and ends with
// status 1 before it starts anything; the first runs on and ends normally.
TEST_F(SingleInstanceTest, ASecondStartThatCannotHandOverEndsInsteadOfRunningBesideTheFirst) {
  struct Case {
    const char* name;
    bool hang_first;
    bool no_bus;
  };
  for (const Case& c : {Case{"the first hangs", true, false}, Case{"no session bus", false, true}}) {
    SCOPED_TRACE(c.name);
    auto e = env();
    if (c.no_bus) e["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home.path() / "no-bus").string();
    VoxquillProcess first(e, home.path() / "first.log", {"--hidden"});
    ASSERT_TRUE(first.wait_for(STARTED, 60s)) << first.output();
    if (c.hang_first) {
      ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    }
    VoxquillProcess second(e, home.path() / "second.log", {"--hidden"});
    // A hung first lets the bus's call run into its time-out (25 s) before the lock is asked.
    const int status = second.wait_exit(90s);
    if (c.hang_first) ::kill(first.pid(), SIGCONT);
    EXPECT_EQ(status, 1) << second.output();
    EXPECT_NE(second.output().find("ERROR Voxquill runs already with the data folder " +
                                   home.data().string() + " and did not answer this launch"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find(STARTED), std::string::npos) << second.output();
    EXPECT_EQ(second.output().find("settings loaded"), std::string::npos) << second.output();
    EXPECT_EQ(first.terminate(), 0) << first.output();
  }
}

}  // namespace
