// The real program's processes under Xvfb: a key exported in the session and one in the data folder's .env
// reach none of the processes it starts (WebKit's web and network processes and what they start), yet the
// program has both; an inherited inspector variable serves nothing outside --automation, and is kept for it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mpris_player.hpp"
#include "temp_home.hpp"
#include "voxquill_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::TempHome;
using testing_support::VoxquillProcess;

constexpr const char* EXPORTED_KEY = "gsk-exported-6b1d0c";
constexpr const char* FILE_KEY = "sk-dotenv-93a7e2";

struct Descendant {
  pid_t pid = 0;
  std::string name;     // /proc/<pid>/comm
  std::string environ;  // NUL-separated
};

// Every process below `root` that is still there, with its name and environment.
std::vector<Descendant> descendants(pid_t root) {
  std::map<pid_t, std::vector<pid_t>> children;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing_support::read_file(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    children[parent].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::vector<Descendant> out;
  std::vector<pid_t> todo = children[root];
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    const fs::path proc = fs::path("/proc") / std::to_string(pid);
    Descendant d{pid, testing_support::read_file(proc / "comm"),
                 testing_support::read_file(proc / "environ")};
    while (!d.name.empty() && d.name.back() == '\n') d.name.pop_back();
    out.push_back(std::move(d));
    for (pid_t c : children[pid]) todo.push_back(c);
  }
  return out;
}

bool has(const std::vector<Descendant>& ds, const std::string& prefix) {
  for (const auto& d : ds)
    if (d.name.rfind(prefix, 0) == 0) return true;
  return false;
}

// A port of this machine that nothing listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return 0;
  }
  ::close(fd);
  return ntohs(a.sin_port);
}

bool listening(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return connected;
}

TEST(ProcessEnvironmentTest, NoKeyReachesAnyProcessWeStartAndNoInspectorServesOutsideAutomation) {
  for (const bool automation : {false, true}) {
    SCOPED_TRACE(automation ? "--automation" : "a user's start");
    TempHome home;
    home.write_settings();
    testing_support::write_file(home.data() / ".env", std::string("OPENAI_API_KEY=") + FILE_KEY + "\n");
    const int port = free_port();
    ASSERT_GT(port, 0);
    const auto env = home.env({{"VOXQUILL_PLATFORM", "linux"},
                               {"GROQ_API_KEY", EXPORTED_KEY},
                               {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + std::to_string(port)}});
    std::vector<std::string> args = {"--hidden"};
    if (automation) args.push_back("--automation");
    VoxquillProcess p(env, home.path() / "out.log", args);
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("] INFO start-up complete", 60s)) << p.output();
    // The program holds both keys (the line comes once the keyring has answered).
    EXPECT_TRUE(p.wait_for("Speech: OpenAI, key found; Polish: Groq, key found", 30s)) << p.output();

    std::vector<Descendant> seen;
    ASSERT_TRUE(eventually(
        [&] {
          seen = descendants(p.pid());
          return has(seen, "WebKitWebProc") && has(seen, "WebKitNetwork");
        },
        30s))
        << "WebKit's helpers did not start";
    std::set<std::string> names;
    for (const auto& d : seen) {
      SCOPED_TRACE(d.name + " (" + std::to_string(d.pid) + ")");
      names.insert(d.name);
      EXPECT_EQ(d.environ.find(EXPORTED_KEY), std::string::npos);
      EXPECT_EQ(d.environ.find(FILE_KEY), std::string::npos);
      EXPECT_EQ(d.environ.find("_API_KEY="), std::string::npos);
      if (!automation) {
        EXPECT_EQ(d.environ.find("WEBKIT_INSPECTOR"), std::string::npos);
      }
    }
    std::string all;
    for (const auto& n : names) all += n + " ";
    SCOPED_TRACE("descendants: " + all);

    const std::string removed =
        "INFO WEBKIT_INSPECTOR_HTTP_SERVER removed from the environment: the views serve no inspector "
        "outside "
        "--automation";
    if (automation) {
      // WebDriver's sessions need the inspector: it is kept, and serves.
      EXPECT_EQ(p.output().find(removed), std::string::npos) << p.output();
      EXPECT_TRUE(eventually([&] { return listening(port); }, 10s));
    } else {
      EXPECT_NE(p.output().find(removed), std::string::npos) << p.output();
      EXPECT_FALSE(listening(port));
    }
    EXPECT_EQ(p.terminate(), 0) << p.output();
  }
}

}  // namespace
