// Every data file of the application under hostile or corrupt input: read through the module's own loader,
// then saved through its own writer. Whatever is under the name, the load neither crashes nor hangs nor runs
// out of memory, reads the defaults, and the next save keeps the original aside before writing.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "base/data_files/data_files.hpp"
#include "base/file_io/file_io.hpp"
#include "persist/learned_corrections/learned_corrections.hpp"
#include "persist/settings/settings_file.hpp"
#include "persist/state/history.hpp"
#include "test_support.hpp"
#include "voxquill/learn_ledger.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::write_file;

std::string deep(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `valid` with one more member (an unknown key in an object, an element in an array), first or last.
std::string with_member(const std::string& valid, const std::string& value, bool first) {
  const bool object = valid.front() == '{';
  const std::string member = object ? "\"zz\": " + value : value;
  if (first) return valid.substr(0, 1) + member + ", " + valid.substr(1);
  const size_t close = valid.find_last_of(object ? '}' : ']');
  return valid.substr(0, close) + ", " + member + valid.substr(close);
}

// One data file: its name, a sample record as its writer writes it, and its loader and writer.
struct DataFile {
  std::string name;
  std::string valid;
  std::function<bool()> reads_defaults;
  std::function<bool()> reads_sample;
  std::function<vq::Result<void>()> save_sample;
};

template <class T>
DataFile data_file(std::string_view name, T sample, std::function<T()> load,
                   std::function<vq::Result<void>(const T&)> save) {
  return DataFile{std::string(name), vq::json::to_pretty(vq::json::write(sample)),
                  [load] { return load() == T{}; }, [load, sample] { return load() == sample; },
                  [save, sample] { return save(sample); }};
}

template <class T>
DataFile plain_file(std::string_view name, T sample) {
  const std::string n(name);
  return data_file<T>(
      name, std::move(sample), [n] { return data_files::read_json_file<T>(data_files::app_data_file(n)); },
      [n](const T& r) { return data_files::write_json_file_checked(data_files::app_data_file(n), r); });
}

std::vector<DataFile> the_data_files() {
  settings::UserSettings s;
  s.general.onboarded = true;
  state::ActivityEntry entry;
  entry.at = 1765000000000;
  entry.text = "dictated words";
  learned_corrections::LearnedCorrectionDto rule{"Fiegma", "Figma", "global", std::nullopt, 2, false};
  return {
      data_file<settings::UserSettings>(
          settings::SETTINGS_FILE_NAME, s, [] { return settings::load_settings_from_disk(); },
          [](const settings::UserSettings& u) { return settings::save_settings_to_disk(u); }),
      data_file<std::vector<state::ActivityEntry>>(
          state::ACTIVITIES_FILE, {entry}, [] { return state::load_activities_from_disk(); },
          [](const std::vector<state::ActivityEntry>& v) {
            return data_files::write_json_file_checked(data_files::app_data_file(state::ACTIVITIES_FILE), v);
          }),
      data_file<state::DailyStatsMap>(
          state::DAILY_STATS_FILE, {{"2026-01-31", {3, 40}}},
          [] { return state::load_daily_stats(app::app_handle()); },
          [](const state::DailyStatsMap& m) {
            return data_files::write_json_file_checked(data_files::app_data_file(state::DAILY_STATS_FILE), m);
          }),
      data_file<learned_corrections::Rules>(
          learned_corrections::FILE_NAME, {rule},
          [] { return learned_corrections::load_learned_corrections(); },
          [](const learned_corrections::Rules& r) {
            return learned_corrections::save_learned_corrections(r);
          }),
      plain_file<std::vector<learn_ledger::LearnedTerm>>(learn_ledger::LEARNED_TERMS_FILE,
                                                         {{"Figma", "Fiegma", 1}}),
      plain_file<std::vector<learn_ledger::BlockedTerm>>(learn_ledger::BLOCKLIST_FILE, {{"Figma", "", 7}}),
      plain_file<learn_ledger::NotifyState>(learn_ledger::NOTIFY_FILE, {9, {{"Fiegma", "Figma"}}}),
  };
}

enum class Plant { Text, Fifo, LinkToZero, Oversize, Folder };

struct Hostile {
  const char* what;
  Plant plant;
  std::function<std::string(const std::string& valid)> text;
  bool read_only_first = false;  // the folder is read-only at the first save, writable at the second
};

// What was under the name: its type, and its bytes when it is a small regular file.
struct Found {
  mode_t type = 0;
  off_t size = 0;
  std::string bytes;
  std::string link;
  bool operator==(const Found&) const = default;
};

Found found(const fs::path& p) {
  Found f;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return f;
  f.type = st.st_mode & S_IFMT;
  f.size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  if (S_ISREG(st.st_mode) && st.st_size < (1 << 20)) f.bytes = read_file(p);
  if (S_ISLNK(st.st_mode)) f.link = fs::read_symlink(p).string();
  return f;
}

std::vector<fs::path> entries_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

// Plants the input, loads and saves; returns what went wrong (nothing when all held).
std::string run_case(const DataFile& file, const Hostile& h, const fs::path& dir) {
  std::string failures;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "; ";
  };
  const fs::path path = dir / file.name;
  fs::create_directories(dir);
  switch (h.plant) {
    case Plant::Text:
      write_file(path, h.text(file.valid));
      break;
    case Plant::Fifo:
      expect(::mkfifo(path.c_str(), 0600) == 0, "mkfifo");
      break;
    case Plant::LinkToZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Plant::Oversize:
      write_file(path, file.valid);
      expect(::truncate(path.c_str(), file_io::MAX_READ_BYTES + 1) == 0, "truncate");
      break;
    case Plant::Folder:
      fs::create_directory(path);
      break;
  }
  const Found original = found(path);
  LogCapture logs;

  expect(file.reads_defaults(), "the load did not give the defaults");
  expect(data_files::is_marked_damaged(path), "not marked damaged");
  expect(found(path) == original, "the load changed the file");

  if (h.read_only_first) {
    ::chmod(dir.c_str(), 0500);
    expect(!file.save_sample(), "a save in the read-only folder reported success");
    expect(!file.save_sample(), "a second save in the read-only folder reported success");
    ::chmod(dir.c_str(), 0700);
    expect(found(path) == original, "the original was replaced while it could not be kept aside");
    expect(data_files::is_marked_damaged(path), "the damage mark was lost");
  }

  auto saved = file.save_sample();
  expect(bool(saved), "the save failed: " + (saved ? std::string() : saved.error().message()));
  expect(file.reads_sample(), "the saved record did not read back");
  const auto aside = entries_starting(dir, file.name + ".bad-");
  expect(aside.size() == 1, "kept aside " + std::to_string(aside.size()) + " times");
  if (aside.size() == 1) expect(found(aside[0]) == original, "what was kept aside differs from the original");
  size_t kept_lines = 0;
  for (const auto& line : logs.lines())
    kept_lines += line.message.find("kept the unreadable") != std::string::npos;
  expect(kept_lines == 1, "ERROR lines about keeping it aside: " + std::to_string(kept_lines));
  expect(entries_starting(dir, file.name + ".tmp-").empty(), "a temporary file was left");
  return failures;
}

// Runs `body` where folder permissions hold: as root, in a child that gave up its privileges.
std::string without_privileges(const fs::path& dir, const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t NOBODY = 65534;
  for (auto p = dir; p.has_relative_path() && p != dir.parent_path().parent_path(); p = p.parent_path()) {
    (void)::chown(p.c_str(), NOBODY, NOBODY);
  }
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string out;
    if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) {
      out = "could not give up privileges";
    } else {
      out = body();
    }
    [[maybe_unused]] auto n = ::write(pipe_fds[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child died: status " + std::to_string(status);
  return out;
}

TEST(HostileFilesTest, EveryDataFileReadsHostileInputAsDamagedAndKeepsItAside) {
  const std::string nested = deep(100'000);
  const Hostile inputs[] = {
      {"nested 100,000 levels, first member", Plant::Text,
       [&](const std::string& v) { return with_member(v, nested, true); }},
      {"nested 100,000 levels, last member", Plant::Text,
       [&](const std::string& v) { return with_member(v, nested, false); }},
      {"nested one level beyond the limit", Plant::Text,
       [](const std::string& v) { return with_member(v, deep(vq::json::MAX_DEPTH), true); }},
      {"a FIFO", Plant::Fifo, nullptr},
      {"a symbolic link to /dev/zero", Plant::LinkToZero, nullptr},
      {"one byte above the size cap", Plant::Oversize, nullptr},
      {"a folder", Plant::Folder, nullptr},
      {"nested 100,000 levels, folder read-only and then writable", Plant::Text,
       [&](const std::string& v) { return with_member(v, nested, false); }, true},
  };
  for (const auto& file : the_data_files()) {
    for (const auto& input : inputs) {
      SCOPED_TRACE(file.name + ": " + input.what);
      ScopedAppHandle h;
      const std::string failures =
          input.read_only_first
              ? without_privileges(h.data_dir(), [&] { return run_case(file, input, h.data_dir()); })
              : run_case(file, input, h.data_dir());
      EXPECT_EQ(failures, "");
    }
  }
}

TEST(HostileFilesTest, NestingUpToTheLimitIsNoDamage) {
  // A member nested exactly as deep as the limit allows (the record itself is the first level).
  for (const auto& file : the_data_files()) {
    if (file.valid.front() != '{' || file.name == state::DAILY_STATS_FILE) continue;  // unknown keys ignored
    SCOPED_TRACE(file.name);
    ScopedAppHandle h;
    write_file(h.file(file.name), with_member(file.valid, deep(vq::json::MAX_DEPTH - 1), true));
    EXPECT_TRUE(file.reads_sample());
    EXPECT_FALSE(data_files::is_marked_damaged(h.file(file.name)));
  }
}

std::string members(size_t n, const std::function<std::string(size_t)>& member) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + member(i);
  return out;
}

TEST(HostileFilesTest, ObjectsWithManyKeys) {
  constexpr size_t MANY = 200'000;
  auto files = the_data_files();
  auto file = [&](std::string_view name) {
    for (auto& f : files) {
      if (f.name == name) return f;
    }
    return DataFile{};
  };
  const DataFile settings = file(settings::SETTINGS_FILE_NAME);
  const DataFile activities = file(state::ACTIVITIES_FILE);
  const DataFile notify = file(learn_ledger::NOTIFY_FILE);
  const std::string distinct = members(MANY, [](size_t i) { return "\"k" + std::to_string(i) + "\": 1"; });
  const std::string repeated = members(MANY, [](size_t i) { return "\"k\": " + std::to_string(i); });
  const std::string days = members(MANY, [](size_t i) {
    return "\"day-" + std::to_string(1000000 + i) + "\": {\"dictation\": 1, \"dictationChars\": 2}";
  });

  struct Case {
    const char* what;
    DataFile file;
    std::string text;
    bool damaged;
  } cases[] = {
      {"settings with many unknown keys first", settings, "{" + distinct + "," + settings.valid.substr(1),
       false},
      {"settings with one unknown key many times", settings, "{" + repeated + "," + settings.valid.substr(1),
       false},
      {"settings whose known key is repeated after many others", settings,
       settings.valid.substr(0, settings.valid.size() - 1) + "," + distinct +
           ", \"general\": {\"onboarded\": true}}",
       false},
      {"an activity entry with many unknown keys", activities,
       "[{" + distinct + "," + activities.valid.substr(activities.valid.find('{') + 1), false},
      {"notices where repeated keys are an error", notify, "{" + distinct + "," + notify.valid.substr(1) + "",
       false},
      {"notices with a key repeated after many others", notify,
       notify.valid.substr(0, notify.valid.size() - 1) + "," + distinct + ", \"pending\": []}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedAppHandle h;
    write_file(h.file(c.file.name), c.text);
    if (c.damaged) {
      EXPECT_TRUE(c.file.reads_defaults());
    } else {
      EXPECT_TRUE(c.file.reads_sample());
    }
    EXPECT_EQ(data_files::is_marked_damaged(h.file(c.file.name)), c.damaged);
  }

  // Statistics with many days read them all.
  ScopedAppHandle h;
  write_file(h.file(std::string(state::DAILY_STATS_FILE)), "{" + days + "}");
  const auto loaded = state::load_daily_stats(app::app_handle());
  ASSERT_EQ(loaded.size(), MANY);
  EXPECT_EQ(loaded.begin()->second, (state::DayStats{1, 2}));
}

TEST(HostileFilesTest, TheLogNamesTheDamageButNotTheDictation) {
  const std::string secret = "my private dictation";
  const std::string texts[] = {
      "[{\"at\": 1, \"kind\": \"transcript\", \"text\": \"" + secret + "\"",       // cut short
      "[{\"at\": 1, \"kind\": \"transcript\", \"text\": \"" + secret + "\" x}]",   // syntax error after it
      "[{\"at\": \"" + secret + "\", \"kind\": \"transcript\", \"text\": \"\"}]",  // wrong type
      "[{\"at\": 1, \"kind\": \"" + secret + "\", \"text\": \"\"}]",               // unknown name
      "[{\"at\": 1, \"" + secret + "\": 1, \"" + secret + "\": 2}]",               // repeated key
      "[{\"at\": 1, \"kind\": \"transcript\", \"text\": \"" + secret + "\x01\"}]",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    ScopedAppHandle h;
    LogCapture logs;
    write_file(h.file(std::string(state::ACTIVITIES_FILE)), text);
    EXPECT_TRUE(state::load_activities_from_disk().empty());
    ASSERT_TRUE(data_files::write_json_file_checked(data_files::app_data_file(state::ACTIVITIES_FILE),
                                                    std::vector<state::ActivityEntry>{}));
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("kept the unreadable activities.json"), std::string::npos);
    EXPECT_EQ(lines[0].message.find("private"), std::string::npos) << lines[0].message;
  }
}

}  // namespace
