// The .env files of start-up in temporary folders, against a recorded environment: their syntax, the order
// and stop rules of the three places, the two keys they may set (any other named in one debug line without
// its value), files that must not hang or flood start-up (a FIFO, 1 MB), and files that someone other than
// the user could have written (by their owner and mode, and their folder's).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "application/shell/env_files.hpp"
#include "test_support.hpp"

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
  std::vector<std::string> lines;
  EnvFileIo io() {
    EnvFileIo io;
    io.get = [this](std::string_view n) -> std::optional<std::string> {
      auto it = vars.find(std::string(n));
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
    io.set = [this](const std::string& n, const std::string& v) { vars[n] = v; };
    io.debug_line = [this](std::string_view l) { lines.emplace_back(l); };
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
    Env env{c.before, {}};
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

TEST_F(EnvPlacesTest, OnlyAFileNoOneButTheUserCanHaveWrittenIsRead) {
  struct Case {
    const char* what;
    mode_t file_mode;
    mode_t folder_mode;                 // of the working folder, which holds the file
    std::optional<uid_t> file_owner;    // nothing: the user
    std::optional<uid_t> folder_owner;  // likewise
    std::string skipped;                // the debug line's reason; empty: the file is read
  };
  const std::vector<Case> cases{
      {"the user's own, 0600", 0600, 0755, {}, {}, ""},
      {"the user's own, 0644", 0644, 0700, {}, {}, ""},
      {"the user's own, 0666", 0666, 0755, {}, {}, "the file is writable by group or others"},
      {"the user's own, writable by the group",
       0620,
       0755,
       {},
       {},
       "the file is writable by group or others"},
      {"the user's own in a world-writable sticky folder",
       0600,
       01777,
       {},
       {},
       "its folder is writable by group or others"},
      {"the user's own in a folder the group may write",
       0600,
       0775,
       {},
       {},
       "its folder is writable by group or others"},
      // The rows below give files away: only root can.
      {"another user's, 0644",
       0644,
       0755,
       OTHER_USER,
       {},
       "the file is owned by uid 65534, not by this user or root"},
      {"another user's, 0600",
       0600,
       0755,
       OTHER_USER,
       {},
       "the file is owned by uid 65534, not by this user or root"},
      {"the user's own in another user's folder",
       0600,
       0755,
       {},
       OTHER_USER,
       "its folder is owned by uid 65534, not by this user or root"},
      {"another user's in a world-writable sticky folder", 0644, 01777, OTHER_USER, 0,
       "the file is owned by uid 65534, not by this user or root"},
      {"root's, 0644", 0644, 0755, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.file_owner || c.folder_owner) && ::geteuid() != 0)
      GTEST_SKIP() << "the rows from \"" << c.what << "\" on give files away, which only root can";
    TempDir fresh;
    const fs::path w = fresh.path() / "p" / "w" / "x";
    fs::create_directories(w);
    // The user's own key further up, where the walk goes on to when the working folder's file is skipped.
    write_file(fresh.path() / "p" / ".env", "GROQ_API_KEY=gq-own\n");
    const fs::path planted = w / ".env";
    write_file(planted, "OPENAI_API_KEY=sk-planted\nGROQ_API_KEY=gq-planted\n");
    ASSERT_EQ(::chmod(planted.c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(w.c_str(), c.folder_mode), 0);
    if (c.file_owner) {
      ASSERT_EQ(::chown(planted.c_str(), *c.file_owner, *c.file_owner), 0);
    }
    if (c.folder_owner) {
      ASSERT_EQ(::chown(w.c_str(), *c.folder_owner, *c.folder_owner), 0);
    }

    Env env;
    load_env_files(w, std::nullopt, env.io());
    if (c.skipped.empty()) {
      EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-planted"},
                                                              {"GROQ_API_KEY", "gq-planted"}}));
      EXPECT_TRUE(env.lines.empty());
    } else {
      EXPECT_EQ(env.vars, (std::map<std::string, std::string>{{"GROQ_API_KEY", "gq-own"}}));
      EXPECT_EQ(env.lines,
                (std::vector<std::string>{"ENV-FILE " + planted.string() + " skipped: " + c.skipped}));
      std::string why;
      EXPECT_EQ(read_env_file(planted, &why), std::nullopt);
      EXPECT_EQ(why, c.skipped);
    }
    ASSERT_EQ(::chmod(w.c_str(), 0700), 0);  // so that the folder can go
  }
}

}  // namespace
}  // namespace shell
