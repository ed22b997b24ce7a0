#include "base/data_files/data_files.hpp"
#include "base/data_files/data_files_testing.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "base/app/app_handle_testing.hpp"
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
  struct stat st {};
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

// A write queued before its data folder went (the folder removed under the running program, a test's home
// cleaned up) finds it gone: nothing is made again, and one line says so.
TEST(DataFilesTest, AWriteWhoseDataFolderIsGoneIsDroppedWithOneLine) {
  for (const bool handle_still_installed : {true, false}) {
    SCOPED_TRACE(handle_still_installed);
    forget_reported_writes_for_tests();
    std::filesystem::path home;
    std::optional<Path> path;
    {
      ScopedAppHandle h;
      home = h.data_dir().parent_path();
      path = app_data_file("list.json");
      ASSERT_TRUE(write_json_file_checked(path, List{"a"}));
      std::filesystem::remove_all(home);
      if (handle_still_installed) {
        LogCapture logs;
        EXPECT_FALSE(write_json_file(path, List{"b"}, "the list"));
        EXPECT_FALSE(write_json_file(path, List{"c"}, "the list"));
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].level, logging::Level::Error);
        EXPECT_EQ(logs.lines()[0].message, "could not save the list: the data folder " +
                                               h.data_dir().string() + " is gone; list.json is not written");
      }
    }
    if (!handle_still_installed) {
      LogCapture logs;
      EXPECT_FALSE(write_json_file(path, List{"b"}, "the list"));
      EXPECT_EQ(logs.lines().size(), 1u);
    }
    EXPECT_FALSE(std::filesystem::exists(home));
  }
}

TEST(DataFilesTest, DamagedFilesReadAsDefaultAndAreKeptAsideBeforeTheNextWrite) {
  const std::string damaged[] = {"",           "  \n",      "null", "[\"a\"] trailing", "\xEF\xBB\xBF[\"a\"]",
                                 "[\"a\", 3]", "[\"\xFF\"]"};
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

// A failed write is logged at error level once per kind of file and reason; the same failure again is
// quiet until a write of that kind succeeded, and each kind keeps its own account.
TEST(DataFilesTest, FailedWritesAreLoggedOncePerKindAndReason) {
  forget_reported_writes_for_tests();
  LogCapture logs;
  const vq::Result<void> ok;
  const vq::Result<void> full = vq::fail("could not write a.json: No space left on device");
  const vq::Result<void> gone = vq::fail("could not write a.json: Read-only file system");
  struct Step {
    const char* kind;
    const vq::Result<void>* written;
    const char* logged;  // the new line, or null for none
  };
  const std::vector<Step> steps = {
      {"the history", &full, "could not save the history: could not write a.json: No space left on device"},
      {"the history", &full, nullptr},
      {"the daily statistics", &full,
       "could not save the daily statistics: could not write a.json: No space left on device"},
      {"the history", &gone, "could not save the history: could not write a.json: Read-only file system"},
      {"the history", &full, nullptr},
      {"the history", &ok, nullptr},
      {"the history", &full, "could not save the history: could not write a.json: No space left on device"},
      {"the daily statistics", &full, nullptr},
  };
  size_t seen = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(report_write(steps[i].kind, *steps[i].written), steps[i].written->has_value());
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), seen + (steps[i].logged ? 1 : 0));
    if (steps[i].logged) {
      EXPECT_EQ(lines.back().level, logging::Level::Error);
      EXPECT_EQ(lines.back().message, steps[i].logged);
    }
    seen = lines.size();
  }
  // A reason that names what was not saved is not said twice.
  EXPECT_FALSE(report_write("the learned corrections",
                            vq::fail("could not save the learned corrections: could not write x.json: EIO")));
  EXPECT_EQ(logs.lines().back().message,
            "could not save the learned corrections: could not write x.json: EIO");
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

std::vector<std::string> temp_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp-") != std::string::npos) out.push_back(e.path().filename());
  }
  return out;
}

TEST(DataFilesTest, KillDuringWritesLosesNothingAndTheNextStartRemovesTheLeftovers) {
  ScopedAppHandle h;
  auto path = *app_data_file("big.json");
  // Large enough that a write takes a while, so the kill lands mid-write on most rounds.
  const List old_record(20000, std::string(40, 'o'));
  const List new_record(20000, std::string(40, 'n'));
  ASSERT_TRUE(write_json_file_checked(std::optional(path), old_record));
  size_t left_behind = 0;
  for (int round = 0; round < 5; ++round) {
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(started[0]);
      for (;;) {
        // One byte as each write begins: the parent kills after a few, while a write is under way.
        [[maybe_unused]] auto a = ::write(started[1], "w", 1);
        (void)write_data_file(path, vq::json::to_pretty(vq::json::write(new_record)));
        [[maybe_unused]] auto b = ::write(started[1], "w", 1);
        (void)write_data_file(path, vq::json::to_pretty(vq::json::write(old_record)));
      }
    }
    ::close(started[1]);
    char buf[8];
    for (int seen = 0; seen < round + 1;) {
      const ssize_t n =
          ::read(started[0], buf, std::min<size_t>(sizeof buf, static_cast<size_t>(round + 1 - seen)));
      ASSERT_GT(n, 0);
      seen += static_cast<int>(n);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(started[0]);
    left_behind += temp_files(h.data_dir()).size();

    // The next start: its first use of the folder removes what the killed writer left.
    forget_used_folders_for_tests();
    auto loaded = load_json_file<List>(std::optional(path));
    ASSERT_EQ(loaded.status, ReadStatus::Ok) << loaded.error;
    EXPECT_TRUE(loaded.value == old_record || loaded.value == new_record);
    EXPECT_EQ(temp_files(h.data_dir()), std::vector<std::string>{});
  }
  RecordProperty("temp_files_left_by_kills", std::to_string(left_behind));
}

TEST(DataFilesTest, TheFirstUseOfAFolderRemovesOnlyStaleTempFilesOfOurs) {
  ScopedAppHandle h;
  // A pid that is gone: a child that has exited and been reaped.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const std::string self = std::to_string(::getpid()), gone = std::to_string(dead);
  struct Case {
    std::string name;
    bool folder;
    bool removed;
  } cases[] = {
      {"list.json.tmp-" + gone + "-Ab3dE9", false, true},  // its writer was killed
      {"list.json.tmp-" + gone + "-17", false, true},      // the same, as earlier writers named them
      {"list.json.tmp-" + self + "-Zz9Zz9", false, true},  // this pid, but no write of ours is under way
      {"list.json.tmp-1-Ab3dE9", false, false},            // its writer still runs
      {"list.json.tmp-" + gone + "-Ab3dE9.keep", false, false},  // not our pattern
      {".tmp-" + gone + "-Ab3dE9", false, false},
      {"list.json.tmp-" + gone, false, false},
      {"notes.txt", false, false},
      {"big.json.tmp-" + self + "-0", true,
       false},  // not a file; it also takes the name an earlier writer used
  };
  std::filesystem::create_directories(h.data_dir());
  for (const auto& c : cases) {
    if (c.folder) {
      std::filesystem::create_directory(h.file(c.name));
    } else {
      write_file(h.file(c.name), "x");
    }
  }
  forget_used_folders_for_tests();
  EXPECT_EQ(read_json_file<List>(app_data_file("list.json")), List{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(h.file(c.name)), !c.removed);
  }
  // A write with the same pid as a killed writer's does not clash with what it left.
  ASSERT_TRUE(write_json_file_checked(app_data_file("big.json"), List{"a"}));
  EXPECT_EQ(read_json_file<List>(app_data_file("big.json")), List{"a"});
}

TEST(DataFilesTest, EachDamagedVersionIsKeptAsideEvenWithinOneMillisecond) {
  ScopedAppHandle h;
  auto path = app_data_file("list.json");
  for (const char* text : {"[1]", "[2]", "[3]"}) {
    write_file(*path, text);
    EXPECT_EQ(load_json_file<List>(path).status, ReadStatus::Damaged);
    ASSERT_TRUE(write_json_file_checked(path, List{"good"}));
  }
  std::set<std::string> kept;
  for (auto& e : std::filesystem::directory_iterator(h.data_dir())) {
    if (e.path().filename().string().rfind("list.json.bad-", 0) == 0) kept.insert(read_file(e.path()));
  }
  EXPECT_EQ(kept, (std::set<std::string>{"[1]", "[2]", "[3]"}));
}

}  // namespace
}  // namespace data_files
