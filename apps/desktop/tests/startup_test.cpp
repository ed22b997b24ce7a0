#include <gtest/gtest.h>
#include <cstdlib>

#include "shell/platform_select.hpp"
#include "test_support.hpp"

namespace {

using testing_support::TempDir;

TEST(PlatformTest, BackendSetting) {
  EXPECT_EQ(*platform::backend_from_setting(std::nullopt), platform::Backend::Linux);
  EXPECT_EQ(*platform::backend_from_setting(""), platform::Backend::Linux);
  EXPECT_EQ(*platform::backend_from_setting("sim"), platform::Backend::Sim);
  auto bad = platform::backend_from_setting("mac");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown platform \"mac\" (expected linux or sim)");
  EXPECT_EQ(platform::make_platform(platform::Backend::Sim)->backend(), platform::Backend::Sim);
}

// Runs the real executable in smoke mode against a fresh home folder.
int run_smoke(const TempDir& home, const std::string& extra_env, std::string& output) {
  const char* bin = std::getenv("VOXQUILL_BIN");
  if (!bin) return -1;
  const auto log = home.path() / "out.txt";
  const std::string cmd = "env -i HOME=" + home.path().string() + " VOXQUILL_SMOKE=1 " + extra_env + " " +
                          bin + " >" + log.string() + " 2>&1";
  const int rc = std::system(cmd.c_str());
  output = testing_support::read_file(log);
  return WEXITSTATUS(rc);
}

TEST(StartupTest, SmokeRunLogsItsStepsAndCreatesThePrivateDataFolder) {
  TempDir home;
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  EXPECT_NE(out.find("] INFO VoxQuill starting (platform sim, smoke mode)"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO settings loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO start-up complete"), std::string::npos) << out;
  const auto data = home.path() / ".local/share/net.moorfen.voxquill";
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(data / "translate-debug.log"));
  // The native bridge is wired in: the capture permission is asked through it (the simulation answers 0).
  EXPECT_NE(testing_support::read_file(data / "translate-debug.log").find("AUDIO-CAPTURE status=0 ("),
            std::string::npos);
}

TEST(StartupTest, UnknownPlatformFailsWithStatus101) {
  TempDir home;
  std::string out;
  EXPECT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=bogus", out), 101);
  EXPECT_NE(out.find("unknown platform \"bogus\""), std::string::npos) << out;
}

}  // namespace
