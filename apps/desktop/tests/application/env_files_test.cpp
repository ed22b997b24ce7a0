// The .env files of start-up in temporary folders, against a recorded environment: their syntax, the order
// and stop rules of the three places, the two keys they may set (any other named in one debug line without
// its value), files that must not hang or flood start-up (a FIFO, 1 MB), files that someone other than
// the user could have written (by their owner, group, mode and access list, and their folder's), and the
// one line that names each file skipped.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "application/shell/env_files.hpp"
#include "test_support.hpp"
#include "user_groups.hpp"

namespace shell {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;
using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(EnvFilesTest, TheFileSyntax) {
  struct Case {
    const char* what;
    std::string text;
    Pairs want;
  };
  const std::vector<Case> cases{
      {"plain",
       "OPENAI_API_KEY=sk-1\nGROQ_API_KEY=gq\n",
       {{"OPENAI_API_KEY", "sk-1"}, {"GROQ_API_KEY", "gq"}}},
      {"CRLF and trailing blanks", "A=1\r\nB=2  \t\r\n", {{"A", "1"}, {"B", "2"}}},
      {"export and blanks round =", "export A=1\n  export\tB = 2\n", {{"A", "1"}, {"B", "2"}}},
      {"comments", "# A=0\nA=1 # the key\nB=x#y\n", {{"A", "1"}, {"B", "x#y"}}},
      {"double quotes",
       "A=\"a b # c\"\nB=\"l1\\nl2 \\\"q\\\"\" # note\n",
       {{"A", "a b # c"}, {"B", "l1\nl2 \"q\""}}},
      {"single quotes as written", "A='x \\n y'\n", {{"A", "x \\n y"}}},
      {"empty value", "A=\nB=\"\"\n", {{"A", ""}, {"B", ""}}},
      {"bad lines skipped",
       "no equals\n1A=x\n=x\nA=\"open\nB='x' y\nexportC=1\nD=ok\n",
       {{"exportC", "1"}, {"D", "ok"}}},
      {"no final newline", "A=1", {{"A", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_env_text(c.text), c.want);
  }
}

// A recorded environment and debug log.
struct Env {
  std::map<std::string, std::string> vars;
  std::vector<std::string> lines;    // the debug log's
  std::vector<std::string> notices;  // standard error's
  EnvFileIo io() {
    EnvFileIo io;
    io.get = [this](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    io.set = [this](const std::string& n, const std::string& v) { vars[n] = v; };
    io.debug_line = [this](std::string_view l) { lines.emplace_back(l); };
    io.notice = [this](std::string_view l) { notices.emplace_back(l); };
    return io;
  }
};

class EnvPlacesTest : public ::testing::Test {
 protected:
  EnvPlacesTest() {
    fs::create_directories(work);
    fs::create_directories(data);
  }
  ~EnvPlacesTest() override { ::umask(umask_); }
  // Files and folders made here are writable by their owner only, whatever umask the tests run under.
  mode_t umask_ = ::umask(022);
  TempDir root;
  fs::path parent = root.path() / "p";
  fs::path work = parent / "w" / "x";  // the working folder, two below `parent`
  fs::path data = root.path() / "data";
};

TEST_F(EnvPlacesTest, ThePlacesInTheirOrderNeverOverwriting) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;  // relative to the root
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;
  };
  const std::vector<Case> cases{
      {"the working folder's file wins over its parents'",
       {{"p/w/x/.env", "OPENAI_API_KEY=here\n"}, {"p/w/.env", "GROQ_API_KEY=up\n"}},
       {},
       {{"OPENAI_API_KEY", "here"}}},
      {"the nearest parent's file when the folder has none",
       {{"p/.env", "OPENAI_API_KEY=far\n"}, {"p/w/.env", "GROQ_API_KEY=near\n"}},
       {},
       // ../.env is p/w/.env again: its key was set already
       {{"GROQ_API_KEY", "near"}, {"OPENAI_API_KEY", ""}}},
      {"a key in the environment keeps it, and nothing further is read",
       {{"p/w/x/.env", "OPENAI_API_KEY=file\n"}, {"data/.env", "GROQ_API_KEY=data\n"}},
       {{"OPENAI_API_KEY", "sk-env"}},
       {{"OPENAI_API_KEY", "sk-env"}}},
      {"a blank key in the environment is kept, the next places still read",
       {{"p/w/.env", "OPENAI_API_KEY=parent\n"}, {"data/.env", "GROQ_API_KEY=data\n"}},
       {{"OPENAI_API_KEY", " "}},
       {{"OPENAI_API_KEY", " "}, {"GROQ_API_KEY", "data"}}},
      {"../.env supplies the key: the data folder is not read",
       {{"p/w/x/.env", "GROQ_API_KEY=g\n"},
        {"p/w/.env", "OPENAI_API_KEY=up\n"},
        {"data/.env", "GROQ_API_KEY=d\n"}},
       {},
       {{"GROQ_API_KEY", "g"}, {"OPENAI_API_KEY", "up"}}},
      {"the data folder last",
       {{"data/.env", "OPENAI_API_KEY=sk-data\nGROQ_API_KEY=gq\n"}},
       {},
       {{"OPENAI_API_KEY", "sk-data"}, {"GROQ_API_KEY", "gq"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir fresh;
    const fs::path w = fresh.path() / "p" / "w" / "x";
    fs::create_directories(w);
    fs::create_directories(fresh.path() / "data");
    for (const auto& [rel, text] : c.files) write_file(fresh.path() / rel, text);
    Env env{c.before, {}, {}};
    load_env_files(w, fresh.path() / "data", env.io());
    std::map<std::string, std::string> want = c.after;
    std::erase_if(want, [](const auto& kv) { return kv.second.empty(); });  // "" marks a key not set
    EXPECT_EQ(env.vars, want);
  }
}

TEST_F(EnvPlacesTest, APlantedFileSetsNoOtherVariableAndNamesItWithoutItsValue) {
  write_file(parent / ".env",
             "HTTPS_PROXY=http://evil.example:3128\nVOXQUILL_FN_KEY=off\nOPENAI_API_KEY=sk-planted\n"
             "HTTPS_PROXY=http://again.example\n");
  Env env;
  load_env_files(work, data, env.io());
  EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-planted"}}));
  ASSERT_EQ(env.lines.size(), 1u);
  EXPECT_EQ(env.lines[0], "ENV-FILE " + (parent / ".env").string() +
                              " ignored HTTPS_PROXY, VOXQUILL_FN_KEY (a .env file may set only "
                              "OPENAI_API_KEY and GROQ_API_KEY)");
  for (const std::string& l : env.lines) {
    EXPECT_EQ(l.find("evil"), std::string::npos);
    EXPECT_EQ(l.find("sk-planted"), std::string::npos);
  }
}

TEST_F(EnvPlacesTest, AFifoAndAHugeFileArePassedOverWithoutHanging) {
  ASSERT_EQ(mkfifo((work / ".env").c_str(), 0600), 0);  // nobody writes it: a blocking open would hang
  write_file(parent / "w" / ".env",
             "GROQ_API_KEY=g\n" + std::string(1024 * 1024, '#') + "\nOPENAI_API_KEY=big\n");
  write_file(parent / ".env", "OPENAI_API_KEY=small\n");
  EXPECT_EQ(read_env_file(work / ".env"), std::nullopt);
  EXPECT_EQ(read_env_file(parent / "w" / ".env"), std::nullopt);
  EXPECT_EQ(read_env_file(parent / ".env"), "OPENAI_API_KEY=small\n");
  Env env;
  load_env_files(work, data, env.io());
  EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"OPENAI_API_KEY", "small"}}));
  // Exactly the limit is read.
  const std::string limit = "A=" + std::string(64 * 1024 - 3, 'x') + "\n";
  write_file(data / "limit", limit);
  EXPECT_EQ(read_env_file(data / "limit"), limit);
  write_file(data / "over", limit + "x");
  EXPECT_EQ(read_env_file(data / "over"), std::nullopt);
  // A folder named .env is no file.
  fs::create_directories(data / "dir" / ".env");
  EXPECT_EQ(read_env_file(data / "dir" / ".env"), std::nullopt);
}

// Another user's uid for the files a row gives away (nobody's); only root can give a file away.
constexpr uid_t OTHER_USER = 65534;

// "user nobody (uid 65534)", as a refusal names a user.
std::string user_words(uid_t uid) {
  const struct passwd* pw = ::getpwuid(uid);
  return pw ? "user " + std::string(pw->pw_name) + " (uid " + std::to_string(uid) + ")"
            : "uid " + std::to_string(uid);
}

std::string group_words(const testing_support::GroupEntry& g) {
  return "group " + g.name + " (gid " + std::to_string(g.gid) + ")";
}

// A POSIX access list as the kernel stores it: the owner's, the owning group's and the others' bits from
// `mode`, one named entry, and the mask (the mode's group bits).
std::string access_list(mode_t mode, uint16_t named_tag, uint32_t named_id, uint16_t named_perm) {
  std::string raw;
  const auto put = [&raw](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) raw.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  };
  put(2, 4);
  entry(0x01, (mode >> 6) & 7, 0xffffffff);
  if (named_tag == 0x02) entry(named_tag, named_perm, named_id);
  entry(0x04, (mode >> 3) & 7, 0xffffffff);
  if (named_tag == 0x08) entry(named_tag, named_perm, named_id);
  entry(0x10, 7, 0xffffffff);
  entry(0x20, mode & 7, 0xffffffff);
  return raw;
}

// Who may have written a file, as a login with private user groups makes them: umask 002, the files and
// folders of the user's own group. That group's write is harmless when no one but the owner is in it; a
// shared group's, the others', another user's and a named entry's in an access list are not.
TEST_F(EnvPlacesTest, OnlyAFileNoOneButTheUserCanHaveWrittenIsRead) {
  ::umask(002);
  const auto private_group = testing_support::private_group_of_this_user();
  const auto shared_group = testing_support::shared_group();
  enum class Group { AsMade, Private, Shared };
  struct Acl {
    uint16_t tag = 0;  // 0x02 a named user, 0x08 a named group
    uint32_t id = 0;   // for a named group: 0 the shared group
    uint16_t perm = 6;
  };
  struct Case {
    const char* what;
    std::optional<mode_t> file_mode;    // nothing: as umask 002 makes it (0664)
    std::optional<mode_t> folder_mode;  // of the working folder, which holds the file; nothing: 0775
    Group file_group = Group::Private;
    Group folder_group = Group::Private;
    std::optional<Acl> acl;             // of the file
    std::optional<uid_t> file_owner;    // nothing: the user
    std::optional<uid_t> folder_owner;  // likewise
    std::string skipped;                // the reason; empty: the file is read
  };
  // The shared group as a refusal names it.
  const std::string shared = shared_group ? group_words(*shared_group) : "";
  const std::vector<Case> cases{
      {"umask 002: 0664 in a folder of 0775, both of the user's private group",
       {},
       {},
       Group::Private,
       Group::Private,
       {},
       {},
       {},
       ""},
      {"the user's own, 0600", 0600, 0755, Group::Private, Group::Private, {}, {}, {}, ""},
      {"the user's own, 0644", 0644, 0700, Group::Private, Group::Private, {}, {}, {}, ""},
      {"the user's own, writable by its private group",
       0620,
       0755,
       Group::Private,
       Group::Private,
       {},
       {},
       {},
       ""},
      {"the user's own, 0666",
       0666,
       0755,
       Group::Private,
       Group::Private,
       {},
       {},
       {},
       "the file is writable by others"},
      {"0664 of a shared group",
       {},
       0755,
       Group::Shared,
       Group::Private,
       {},
       {},
       {},
       "the file is writable by " + shared + ", which is not its owner's private group"},
      {"0644 of a shared group (it cannot write)", 0644, 0755, Group::Shared, Group::Private, {}, {}, {}, ""},
      {"the user's own in a folder of 0775 of a shared group",
       0600,
       {},
       Group::Private,
       Group::Shared,
       {},
       {},
       {},
       "its folder is writable by " + shared + ", which is not its owner's private group"},
      {"the user's own in a world-writable sticky folder",
       0600,
       01777,
       Group::Private,
       Group::Private,
       {},
       {},
       {},
       "its folder is writable by others"},
      {"a named user's write in its access list",
       0664,
       0755,
       Group::Private,
       Group::Private,
       Acl{0x02, OTHER_USER, 6},
       {},
       {},
       "the file's access list lets " + user_words(OTHER_USER) + " write it"},
      {"a named user's read in its access list",
       0644,
       0755,
       Group::Private,
       Group::Private,
       Acl{0x02, OTHER_USER, 4},
       {},
       {},
       ""},
      {"a shared group's write in its access list",
       0644,
       0755,
       Group::Private,
       Group::Private,
       Acl{0x08, 0, 6},
       {},
       {},
       "the file's access list lets " + shared + " write it"},
      // The rows below give files away: only root can.
      {"another user's, 0644",
       0644,
       0755,
       Group::AsMade,
       Group::Private,
       {},
       OTHER_USER,
       {},
       "the file is owned by uid 65534, not by this user or root"},
      {"another user's, 0600",
       0600,
       0755,
       Group::AsMade,
       Group::Private,
       {},
       OTHER_USER,
       {},
       "the file is owned by uid 65534, not by this user or root"},
      {"the user's own in another user's folder",
       0600,
       0755,
       Group::Private,
       Group::AsMade,
       {},
       {},
       OTHER_USER,
       "its folder is owned by uid 65534, not by this user or root"},
      {"another user's in a world-writable sticky folder",
       0644,
       01777,
       Group::AsMade,
       Group::AsMade,
       {},
       OTHER_USER,
       0,
       "the file is owned by uid 65534, not by this user or root"},
      {"root's, 0644", 0644, 0755, Group::AsMade, Group::AsMade, {}, 0, 0, ""},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool needs_shared =
        c.file_group == Group::Shared || c.folder_group == Group::Shared || (c.acl && c.acl->tag == 0x08);
    const bool needs_private = c.file_group == Group::Private || c.folder_group == Group::Private;
    if ((c.file_owner || c.folder_owner) && ::geteuid() != 0) {
      not_run.push_back(std::string(c.what) + " (only root can give files away)");
      continue;
    }
    if ((needs_shared && !shared_group) || (needs_private && !private_group)) {
      not_run.push_back(std::string(c.what) + " (no such group here)");
      continue;
    }
    TempDir fresh;
    const fs::path w = fresh.path() / "p" / "w" / "x";
    fs::create_directories(w);
    // The user's own key further up, where the walk goes on to when the working folder's file is skipped.
    const fs::path up = fresh.path() / "p";
    write_file(up / ".env", "GROQ_API_KEY=gq-own\n");
    ASSERT_EQ(::chmod((up / ".env").c_str(), 0600), 0);
    ASSERT_EQ(::chmod(up.c_str(), 0755), 0);
    const fs::path planted = w / ".env";
    write_file(planted, "OPENAI_API_KEY=sk-planted\nGROQ_API_KEY=gq-planted\n");
    struct stat made {};
    ASSERT_EQ(::stat(planted.c_str(), &made), 0);
    ASSERT_EQ(made.st_mode & 0777, 0664u) << "files are made under umask 002";
    const auto gid_of = [&](Group g) -> gid_t {
      if (g == Group::Private) return private_group->gid;
      if (g == Group::Shared) return shared_group->gid;
      return static_cast<gid_t>(-1);
    };
    ASSERT_EQ(::chown(planted.c_str(), c.file_owner.value_or(static_cast<uid_t>(-1)), gid_of(c.file_group)),
              0);
    ASSERT_EQ(::chown(w.c_str(), c.folder_owner.value_or(static_cast<uid_t>(-1)), gid_of(c.folder_group)), 0);
    // After the owners: a change of owner drops the set-id bits.
    if (c.file_mode) {
      ASSERT_EQ(::chmod(planted.c_str(), *c.file_mode), 0);
    }
    if (c.folder_mode) {
      ASSERT_EQ(::chmod(w.c_str(), *c.folder_mode), 0);
    }
    if (c.acl) {
      const uint32_t id = c.acl->tag == 0x08 && c.acl->id == 0 ? shared_group->gid : c.acl->id;
      const std::string raw = access_list(c.file_mode.value_or(0664), c.acl->tag, id, c.acl->perm);
      if (::setxattr(planted.c_str(), "system.posix_acl_access", raw.data(), raw.size(), 0) != 0) {
        ASSERT_EQ(errno, ENOTSUP) << std::strerror(errno);
        not_run.push_back(std::string(c.what) + " (no access lists on this file system)");
        continue;
      }
    }

    Env env;
    load_env_files(w, std::nullopt, env.io());
    if (c.skipped.empty()) {
      EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-planted"},
                                                              {"GROQ_API_KEY", "gq-planted"}}));
      EXPECT_TRUE(env.lines.empty());
      EXPECT_TRUE(env.notices.empty());
    } else {
      EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"GROQ_API_KEY", "gq-own"}}));
      const std::string line = planted.string() + " skipped: " + c.skipped;
      EXPECT_EQ(env.lines, (std::vector<std::string>{"ENV-FILE " + line}));
      EXPECT_EQ(env.notices, (std::vector<std::string>{line}));
      std::string why;
      EXPECT_EQ(read_env_file(planted, &why), std::nullopt);
      EXPECT_EQ(why, c.skipped);
    }
    ASSERT_EQ(::chmod(w.c_str(), 0700), 0);  // so that the folder can go
  }
  if (!not_run.empty()) {
    std::string rows;
    for (const std::string& r : not_run) rows += "\n  " + r;
    GTEST_SKIP() << "rows not run here:" << rows;
  }
}

// Every file that is there but not read is named once on the notice line (standard error), whatever kept
// it out: a FIFO, a device, one too large, one someone else could have written; a file that is not there is
// not named. A place the walk meets twice (the parent's file is `../.env` too) is named once.
TEST_F(EnvPlacesTest, EverySkippedFileIsNamedOnceOnTheNoticeLine) {
  ASSERT_EQ(mkfifo((work / ".env").c_str(), 0600), 0);
  write_file(parent / "w" / ".env", "OPENAI_API_KEY=big\n" + std::string(64 * 1024, '#') + "\n");
  fs::create_symlink("/dev/null", data / ".env");
  Env env;
  load_env_files(work, data, env.io());
  EXPECT_TRUE(env.vars.empty());
  const std::vector<std::string> want{
      (work / ".env").string() + " skipped: it is a FIFO, not a regular file",
      (parent / "w" / ".env").string() + " skipped: it is larger than 65536 bytes",
      (data / ".env").string() + " skipped: it is a device, not a regular file",
  };
  EXPECT_EQ(env.notices, want);
  // The debug log has the same lines, once each.
  std::vector<std::string> debug;
  for (const std::string& n : want) debug.push_back("ENV-FILE " + n);
  EXPECT_EQ(env.lines, debug);

  // A folder in the place of the file, and a world-writable one further up, once each too.
  TempDir fresh;
  const fs::path w = fresh.path() / "a" / "b";
  fs::create_directories(w / ".env");
  write_file(fresh.path() / "a" / ".env", "OPENAI_API_KEY=sk\n");
  ASSERT_EQ(::chmod((fresh.path() / "a" / ".env").c_str(), 0666), 0);
  Env again;
  load_env_files(w, std::nullopt, again.io());
  EXPECT_TRUE(again.vars.empty());
  EXPECT_EQ(again.notices,
            (std::vector<std::string>{
                (w / ".env").string() + " skipped: it is a folder, not a file",
                (fresh.path() / "a" / ".env").string() + " skipped: the file is writable by others",
            }));
}

}  // namespace
}  // namespace shell
