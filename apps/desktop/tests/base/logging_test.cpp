#include "base/logging/logging.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "base/app/paths.hpp"
#include "base/logging/dbg_log.hpp"
#include "test_support.hpp"

namespace logging {
namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

TEST(LoggingTest, LineFormat) {
  EXPECT_EQ(format_line(1700000000123, Level::Info, "ready"), "[1700000000123] INFO ready");
  EXPECT_EQ(format_line(0, Level::Error, ""), "[0] ERROR ");
  testing_support::LogCapture logs;
  error("boom");
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0].message, "boom");
}

TEST(DbgLogTest, AppendsLinesAndCreatesFolders) {
  TempDir t;
  const auto file = t.path() / "a" / "b" / "translate-debug.log";
  dbg_log_to(file, 42, "STAGE start");
  dbg_log_to(file, 43, "");
  // A message with control characters (a window class with a line break) stays one line: it cannot forge
  // another.
  dbg_log_to(file, 44, "class=evil\n[45] TAP forged\r\t\x01\x7f");
  EXPECT_EQ(read_file(file), "[42] STAGE start\n[43] \n[44] class=evil\\n[45] TAP forged\\r\\t\\x01\\x7f\n");
  dbg_log_to(std::nullopt, 1, "nothing");  // no folder: silently nothing
}

TEST(DbgLogTest, RollsOverOnlyAboveTheLimit) {
  TempDir t;
  const auto file = t.path() / "translate-debug.log";
  const auto older = t.path() / "translate-debug.log.1";
  write_file(older, "ancient");
  write_file(file, std::string(DBG_LOG_ROLL_BYTES, 'x'));
  dbg_log_to(file, 1, "kept");  // exactly the limit: appended
  EXPECT_EQ(std::filesystem::file_size(file), DBG_LOG_ROLL_BYTES + 9);
  EXPECT_EQ(read_file(older), "ancient");
  dbg_log_to(file, 2, "fresh");  // now above: rolled, replacing the older generation
  EXPECT_EQ(read_file(file), "[2] fresh\n");
  EXPECT_EQ(std::filesystem::file_size(older), DBG_LOG_ROLL_BYTES + 9);
}

TEST(DbgLogTest, WritesOnlyToARegularFileUnderItsName) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& log, const std::filesystem::path& elsewhere)> plant;
  } cases[] = {
      {"a symbolic link to another file",
       [](const auto& log, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, log); }},
      {"a symbolic link to nowhere yet",
       [](const auto& log, const auto& elsewhere) {
         std::filesystem::remove(elsewhere);
         std::filesystem::create_symlink(elsewhere, log);
       }},
      {"a FIFO", [](const auto& log, const auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const auto log = t.path() / "translate-debug.log";
    const auto elsewhere = t.path() / "elsewhere";
    write_file(elsewhere, "precious");
    c.plant(log, elsewhere);
    dbg_log_to(log, 1, "line");  // returns: no hang on the FIFO, no write through the link
    EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status(log)));
    // The link's target is never written: an existing one keeps its text, a missing one is not created.
    EXPECT_EQ(std::filesystem::exists(elsewhere) ? read_file(elsewhere) : "precious", "precious");
  }
}

TEST(DbgLogTest, ThreadsRollingOverTogetherLoseNoLine) {
  TempDir t;
  const auto file = t.path() / "translate-debug.log";
  const auto older = t.path() / "translate-debug.log.1";
  // Between one and two generations in all, so exactly one roll-over happens and every line must survive.
  constexpr int THREADS = 8, LINES = 40;
  const std::string pad(10'000, 'p');
  static_assert(THREADS * LINES * 10'000 > DBG_LOG_ROLL_BYTES &&
                THREADS * LINES * 10'000 < 2 * DBG_LOG_ROLL_BYTES);
  std::vector<std::thread> threads;
  for (int i = 0; i < THREADS; ++i) {
    threads.emplace_back([&, i] {
      for (int n = 0; n < LINES; ++n)
        dbg_log_to(file, 1, std::to_string(i) + "-" + std::to_string(n) + " " + pad);
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> seen;
  for (const auto& p : {older, file}) {
    std::istringstream in(read_file(p));
    for (std::string line; std::getline(in, line);) {
      ASSERT_EQ(line.rfind("[1] ", 0), 0u) << "a torn line";
      const std::string id = line.substr(4, line.find(' ', 4) - 4);
      EXPECT_EQ(line, "[1] " + id + " " + pad) << "a torn line";
      EXPECT_TRUE(seen.insert(id).second) << "a line written twice";
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(THREADS * LINES));
  EXPECT_GT(std::filesystem::file_size(older), DBG_LOG_ROLL_BYTES);
}

TEST(DbgLogTest, ResolvesTheDataFolderFromTheEnvironment) {
  TempDir t;
  auto env = [&](std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(std::string(name));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  EXPECT_EQ(paths::app_data_dir(env({})), std::nullopt);
  EXPECT_EQ(paths::app_data_dir(env({{"HOME", "/home/u"}})),
            std::filesystem::path("/home/u/.local/share/net.moorfen.voxquill"));
  EXPECT_EQ(paths::app_data_dir(env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x"}})),
            std::filesystem::path("/x/net.moorfen.voxquill"));
  EXPECT_EQ(paths::app_data_dir(env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "rel"}})),
            std::filesystem::path("/home/u/.local/share/net.moorfen.voxquill"));

  // The real entry point reads HOME on every call.
  const char* old_home = std::getenv("HOME");
  const char* old_xdg = std::getenv("XDG_DATA_HOME");
  std::string saved_home = old_home ? old_home : "", saved_xdg = old_xdg ? old_xdg : "";
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", t.path().c_str(), 1);
  dbg_log("TAP hello");
  const auto dir = t.path() / ".local/share/net.moorfen.voxquill";
  EXPECT_NE(read_file(dir / "translate-debug.log").find("] TAP hello\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::unsetenv("HOME");
  dbg_log("dropped");  // no HOME: nothing, no crash
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
  if (old_xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
}

}  // namespace
}  // namespace logging
