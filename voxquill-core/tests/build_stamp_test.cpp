#include "voxquill/build_stamp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <regex>

namespace {

// A point in local time, whatever the time zone the test runs in.
std::chrono::system_clock::time_point local_time(int year, int month, int day, int hour, int minute,
                                                 int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TEST(BuildStampTest, FormatsLocalTime) {
  struct Case {
    std::chrono::system_clock::time_point time;
    const char* stamp;
  } cases[] = {
      {local_time(2026, 2, 3, 9, 5, 0), "260203.0905"},
      {local_time(2025, 12, 31, 23, 59, 59) + std::chrono::milliseconds(999), "251231.2359"},
      {local_time(2030, 7, 14, 0, 0, 0), "300714.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stamp);
    EXPECT_EQ(build_stamp_of(c.time), c.stamp);
  }
}

// Sets TZ for the life of the object and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(BuildStampTest, UsesTheLocalTimeZoneNotUtc) {
  // 2026-02-03 01:05:00 UTC.
  const auto time = std::chrono::system_clock::from_time_t(1770080700);
  {
    const ScopedTimeZone east("XST-8");  // eight hours ahead of UTC, no tz database needed
    EXPECT_EQ(build_stamp_of(time), "260203.0905");
  }
  {
    const ScopedTimeZone west("YST5");  // five hours behind
    EXPECT_EQ(build_stamp_of(time), "260202.2005");
  }
}

class BuildStampFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("build-stamp-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  static void set_mtime(const std::filesystem::path& path, std::chrono::system_clock::time_point time) {
    const auto secs = std::chrono::system_clock::to_time_t(time);
    const timespec times[2] = {{secs, 0}, {secs, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  std::filesystem::path dir_;
};

TEST_F(BuildStampFileTest, UsesTheModificationTimeAndFollowsLinks) {
  const auto file = dir_ / "program";
  std::ofstream(file) << "binary";
  set_mtime(file, local_time(2026, 2, 3, 9, 5, 0));
  EXPECT_EQ(build_stamp_of_file(file), "260203.0905");

  const auto link = dir_ / "link";
  std::filesystem::create_symlink(file, link);
  // The link itself is younger; the stamp must come from the file it points to.
  EXPECT_EQ(build_stamp_of_file(link), "260203.0905");
}

TEST_F(BuildStampFileTest, UnreadableMetadataGivesQuestionMark) {
  EXPECT_EQ(build_stamp_of_file(dir_ / "missing"), "?");
  const auto dangling = dir_ / "dangling";
  std::filesystem::create_symlink(dir_ / "gone", dangling);
  EXPECT_EQ(build_stamp_of_file(dangling), "?");
}

TEST(BuildStampTest, RunningProgramMatchesItsFile) {
  const std::string stamp = build_stamp();
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{6}\.\d{4})"))) << stamp;
  EXPECT_EQ(stamp, build_stamp_of_file(std::filesystem::read_symlink("/proc/self/exe")));
}

}  // namespace
