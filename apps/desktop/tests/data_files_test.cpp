#include "data_files/data_files.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace data_files {
namespace {

using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::write_file;

using List = std::vector<std::string>;

TEST(DataFilesTest, NoHandleMeansNoPathDefaultsAndNoWrites) {
  app::reset_app_handle_for_tests();
  EXPECT_EQ(app_data_file("settings.json"), std::nullopt);
  EXPECT_EQ(read_json_file<List>(app_data_file("x.json")), List{});
  write_json_file(app_data_file("x.json"), List{"a"});  // does nothing, does not crash
  EXPECT_FALSE(write_json_file_checked(app_data_file("x.json"), List{"a"}));
}

TEST(DataFilesTest, WriteCreatesPrivateFoldersAndPrettyTextWithoutNewline) {
  ScopedAppHandle h;
  auto path = app_data_file("nested/deeper/list.json");
  ASSERT_TRUE(path);
  ASSERT_TRUE(write_json_file_checked(path, List{"a", "中"}));
  EXPECT_EQ(read_file(*path), "[\n  \"a\",\n  \"中\"\n]");
  write_json_file(path, List{});
  EXPECT_EQ(read_file(*path), "[]");
  struct stat st{};
  ASSERT_EQ(::stat(h.data_dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);  // not readable by others
  EXPECT_EQ(read_json_file<List>(path), List{});
  // No temporary files are left behind.
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(path->parent_path())) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(DataFilesTest, DamagedFilesReadAsDefaultAndAreKeptAsideBeforeTheNextWrite) {
  const std::string damaged[] = {"", "  \n", "null", "[\"a\"] trailing", "\xEF\xBB\xBF[\"a\"]", "[\"a\", 3]",
                                 "[\"\xFF\"]"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    ScopedAppHandle h;
    LogCapture logs;
    auto path = app_data_file("list.json");
    write_file(*path, text);
    auto loaded = load_json_file<List>(path);
    EXPECT_EQ(loaded.status, ReadStatus::Damaged);
    EXPECT_EQ(loaded.value, List{});
    ASSERT_TRUE(write_json_file_checked(path, List{"new"}));
    EXPECT_EQ(read_json_file<List>(path), List{"new"});
    // The old content survives under a .bad-<ms> name, and one ERROR line says so.
    std::vector<std::filesystem::path> aside;
    for (auto& e : std::filesystem::directory_iterator(h.data_dir())) {
      if (e.path().filename().string().rfind("list.json.bad-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), text);
    EXPECT_EQ(logs.count(logging::Level::Error), 1u);
    // A second write does not move the good file aside again.
    ASSERT_TRUE(write_json_file_checked(path, List{"newer"}));
    EXPECT_EQ(logs.count(logging::Level::Error), 1u);
  }
}

TEST(DataFilesTest, ARepairedFileIsNotMovedAside) {
  ScopedAppHandle h;
  LogCapture logs;
  auto path = app_data_file("list.json");
  write_file(*path, "[1]");
  EXPECT_EQ(load_json_file<List>(path).status, ReadStatus::Damaged);
  write_file(*path, "[\"fixed\"]");  // the user repairs it by hand
  EXPECT_EQ(read_json_file<List>(path), List{"fixed"});
  ASSERT_TRUE(write_json_file_checked(path, List{"fixed", "more"}));
  EXPECT_EQ(logs.count(logging::Level::Error), 0u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(h.data_dir()), {}), 1);
}

TEST(DataFilesTest, MissingFileIsNotDamage) {
  ScopedAppHandle h;
  LogCapture logs;
  auto path = app_data_file("list.json");
  EXPECT_EQ(load_json_file<List>(path).status, ReadStatus::Missing);
  write_json_file(path, List{"x"});
  EXPECT_EQ(logs.count(logging::Level::Error), 0u);
}

TEST(DataFilesTest, FailedWriteIsReportedAndKeepsTheOldFile) {
  ScopedAppHandle h;
  auto path = app_data_file("list.json");
  write_json_file(path, List{"old"});
  ASSERT_EQ(::chmod(h.data_dir().c_str(), 0500), 0);
  if (::access(h.data_dir().c_str(), W_OK) == 0) {
    ::chmod(h.data_dir().c_str(), 0700);
    GTEST_SKIP() << "running with permission to write anywhere";
  }
  EXPECT_FALSE(write_json_file_checked(path, List{"new"}));
  ::chmod(h.data_dir().c_str(), 0700);
  EXPECT_EQ(read_json_file<List>(path), List{"old"});
}

TEST(DataFilesTest, KillDuringWritesLosesNothing) {
  ScopedAppHandle h;
  auto path = *app_data_file("big.json");
  // Large enough that a write takes a while, so the kill lands mid-write on most rounds.
  const List old_record(20000, std::string(40, 'o'));
  const List new_record(20000, std::string(40, 'n'));
  ASSERT_TRUE(write_json_file_checked(std::optional(path), old_record));
  for (int round = 0; round < 5; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) {
        (void)write_file_atomic(path, vq::json::to_pretty(vq::json::write(new_record)));
        (void)write_file_atomic(path, vq::json::to_pretty(vq::json::write(old_record)));
      }
    }
    ::usleep(20000 + 7000 * round);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto loaded = load_json_file<List>(std::optional(path));
    ASSERT_EQ(loaded.status, ReadStatus::Ok) << loaded.error;
    EXPECT_TRUE(loaded.value == old_record || loaded.value == new_record);
  }
}

}  // namespace
}  // namespace data_files
