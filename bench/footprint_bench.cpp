// The program's footprint under Xvfb (run-bench's X step): the real program (`voxquill`, not in smoke mode,
// so the hot keys and their tap watchdog run) started in a fresh HOME that is onboarded and dictates offline
// with the tiny streaming model, its main window showing the Overview (whose permission poll runs every 5 s).
//
// - BM_WebFootprintIdle_Xvfb: 20 s after the start, the proportional set size (PSS) of the program and every
//   process below it (WebKit's web and network processes), and how many web processes there are; then over
//   the next 60 s of idling, the CPU time of the whole tree as a share of one core and the wake-ups per
//   second (voluntary and involuntary context switches of every thread), with the busiest thread of the
//   program apart: the tap watchdog, whose 20 ms tick is prescribed (about 50 wake-ups a second). The PSS
//   also by kind (program, web processes, network process); the label names the six threads that woke
//   most (process/thread, CPU ticks, wake-ups a second).
// - BM_WebFootprintDictations_Xvfb: the program with its real front end and the overlay benchmark's two
//   commands (probe/overlay_emit_commands.cpp), started by WebKitWebDriver: the PSS of its tree once the
//   pill's page is up, and after 50 simulated dictations on the pill (shown through the flow's own show, 40
//   growing partials of live text and a final one sent from C++ through the live transcription's call, then
//   dismissed), each answered before the next.
// - BM_PermissionPoll_Xvfb: the permission report the Overview asks for every 5 s, on the Linux platform in
//   this process: its time, and how many X connections the polls opened (`connections_per_poll`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frame_rounds.hpp"
#include "mpris_player.hpp"  // eventually
#include "platform/linux/linux_permissions.hpp"
#include "voxquill/json.hpp"
#include "webdriver.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Proc {
  int pid = 0;
  int parent = 0;
  std::string name;
};

std::vector<Proc> all_processes() {
  std::vector<Proc> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0]))) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    Proc p;
    p.pid = std::atoi(n.c_str());
    p.name = line.substr(open + 1, close - open - 1);
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &p.parent) != 2) continue;
    out.push_back(std::move(p));
  }
  return out;
}

// `root` and every process below it.
std::vector<Proc> tree_of(int root) {
  const std::vector<Proc> all = all_processes();
  std::set<int> ours{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const Proc& p : all)
      if (ours.count(p.parent) && ours.insert(p.pid).second) grew = true;
  }
  std::vector<Proc> out;
  for (const Proc& p : all)
    if (ours.count(p.pid)) out.push_back(p);
  return out;
}

// A field of a /proc status-like file ("Pss:", "voluntary_ctxt_switches:"), as a number.
long long field_of(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return 0;
}

double pss_mb(const Proc& p) {
  return static_cast<double>(field_of("/proc/" + std::to_string(p.pid) + "/smaps_rollup", "Pss:")) / 1024.0;
}

double pss_mb(const std::vector<Proc>& tree) {
  double mb = 0;
  for (const Proc& p : tree) mb += pss_mb(p);
  return mb;
}

// The program, the web processes and the network process apart: "<prefix>_program_MB" and so on.
void pss_by_kind(benchmark::State& state, const std::vector<Proc>& tree, int program,
                 const std::string& prefix) {
  double web = 0;
  double network = 0;
  double own = 0;
  for (const Proc& p : tree) {
    const double mb = pss_mb(p);
    if (p.pid == program) {
      own += mb;
    } else if (p.name.rfind("WebKitWebProces", 0) == 0) {
      web += mb;
    } else if (p.name.rfind("WebKitNetworkPr", 0) == 0) {
      network += mb;
    }
  }
  state.counters[prefix + "_program_MB"] = own;
  state.counters[prefix + "_web_MB"] = web;
  state.counters[prefix + "_network_MB"] = network;
}

std::string thread_name(int pid, int tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct ThreadUse {
  long long ticks = 0;     // user + system, in clock ticks
  long long switches = 0;  // voluntary + involuntary
};

// Every thread of the tree, by (process, thread).
std::map<std::pair<int, int>, ThreadUse> thread_use(const std::vector<Proc>& tree) {
  std::map<std::pair<int, int>, ThreadUse> out;
  for (const Proc& p : tree) {
    std::error_code ec;
    const fs::path tasks = "/proc/" + std::to_string(p.pid) + "/task";
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
      const int tid = std::atoi(t.path().filename().c_str());
      std::ifstream stat(t.path() / "stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      std::vector<std::string> f;
      for (std::string x; rest >> x;) f.push_back(x);
      // After the name: state is field 3 of the file, utime 14 and stime 15.
      if (f.size() < 13) continue;
      ThreadUse u;
      u.ticks = std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());
      u.switches = field_of(t.path() / "status", "voluntary_ctxt_switches:") +
                   field_of(t.path() / "status", "nonvoluntary_ctxt_switches:");
      out[{p.pid, tid}] = u;
    }
  }
  return out;
}

class Home {
 public:
  Home() {
    std::string tmpl = (fs::temp_directory_path() / "voxquill-footprint-XXXXXX").string();
    if (mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~Home() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Home(const Home&) = delete;
  Home& operator=(const Home&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void prepare_home(const fs::path& home) {
  const fs::path data = home / ".local/share/net.moorfen.voxquill";
  fs::create_directories(data / "models");
  fs::permissions(data, fs::perms::owner_all);
  std::ofstream(data / "settings.json") << R"({"general":{"onboarded":true,"soundFeedback":false},)"
                                        << R"("provider":{"mode":"offline","offlineSttEngine":"zipformer"}})";
  fs::copy(fs::path(VOXQUILL_BENCH_STT_MODELS) / "zipformer", data / "models" / "zipformer",
           fs::copy_options::recursive);
}

// The program in `home`, with this session's display, sound server and buses.
int spawn_program(const fs::path& home) {
  std::vector<std::string> env = {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "VOXQUILL_PLATFORM=linux"};
  for (const char* name : {"DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER",
                           "AT_SPI_BUS_ADDRESS", "VOXQUILL_FN_KEY"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = VOXQUILL_BENCH_APP_BIN;
  char* argv[] = {program.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int r = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return r == 0 ? pid : -1;
}

int web_processes(const std::vector<Proc>& tree) {
  int n = 0;
  for (const Proc& p : tree) n += p.name.rfind("WebKitWebProces", 0) == 0 ? 1 : 0;
  return n;
}

void BM_WebFootprintIdle_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  for (auto _ : state) {
    Home home;
    prepare_home(home.path());
    const int pid = spawn_program(home.path());
    if (pid <= 0) {
      state.SkipWithError("the program did not start");
      return;
    }
    std::this_thread::sleep_for(20s);
    std::vector<Proc> tree = tree_of(pid);
    state.counters["pss_20s_MB"] = pss_mb(tree);
    pss_by_kind(state, tree, pid, "pss_20s");
    state.counters["web_processes"] = web_processes(tree);
    state.counters["processes"] = static_cast<double>(tree.size());
    const auto before = thread_use(tree);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(60s);
    tree = tree_of(pid);
    const auto after = thread_use(tree);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["pss_80s_MB"] = pss_mb(tree);
    pss_by_kind(state, tree, pid, "pss_80s");
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    long long ticks = 0;
    long long switches = 0;
    long long top_switches = 0;
    long long top_ticks = 0;
    long long web_ticks = 0;
    std::vector<std::pair<long long, std::string>> busiest;  // wake-ups, "process/thread ticks"
    std::map<int, std::string> names;
    for (const Proc& p : tree) names[p.pid] = p.name;
    for (const auto& [key, now] : after) {
      const auto was = before.find(key);
      const ThreadUse d{now.ticks - (was == before.end() ? 0 : was->second.ticks),
                        now.switches - (was == before.end() ? 0 : was->second.switches)};
      ticks += d.ticks;
      switches += d.switches;
      if (names[key.first].rfind("WebKitWebProces", 0) == 0) web_ticks += d.ticks;
      busiest.emplace_back(d.switches, names[key.first].substr(0, 6) + "/" +
                                           thread_name(key.first, key.second) + " " +
                                           std::to_string(d.ticks));
      if (key.first == pid && d.switches > top_switches) {
        top_switches = d.switches;
        top_ticks = d.ticks;
      }
    }
    std::sort(busiest.rbegin(), busiest.rend());
    std::string label;
    for (std::size_t i = 0; i < std::min<std::size_t>(6, busiest.size()); ++i)
      label += (i ? ", " : "") + busiest[i].second + " " +
               std::to_string(static_cast<int>(static_cast<double>(busiest[i].first) / secs)) + "/s";
    state.SetLabel(label);
    state.counters["cpu_pct_web"] = 100.0 * static_cast<double>(web_ticks) / hz / secs;
    state.counters["cpu_pct_core"] = 100.0 * static_cast<double>(ticks) / hz / secs;
    state.counters["cpu_pct_watchdog"] = 100.0 * static_cast<double>(top_ticks) / hz / secs;
    state.counters["cpu_pct_rest"] = 100.0 * static_cast<double>(ticks - top_ticks) / hz / secs;
    state.counters["wakeups_per_s"] = static_cast<double>(switches) / secs;
    state.counters["watchdog_per_s"] = static_cast<double>(top_switches) / secs;
    state.counters["rest_per_s"] = static_cast<double>(switches - top_switches) / secs;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}
BENCHMARK(BM_WebFootprintIdle_Xvfb)->Iterations(1)->Unit(benchmark::kSecond);

void BM_WebFootprintDictations_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  using vq::json::Value;
  for (auto _ : state) {
    testing_support::WebDriverSession session(VOXQUILL_BENCH_OVERLAY_BIN, {{"VOXQUILL_PLATFORM", "linux"}});
    auto& client = session.client();
    const bool mounted =
        session.ok() && testing_support::eventually(
                            [&] {
                              if (!session.switch_to_view("#overlay")) return false;
                              auto r = client.execute(
                                  "return document.querySelector('[data-window=\"overlay\"]')"
                                  " !== null;");
                              return r && *r == true;
                            },
                            30s);
    if (!mounted) {
      state.SkipWithError("the program did not start or its overlay page never mounted");
      return;
    }
    // The program: the child of the driver named after the binary.
    int program = 0;
    for (const Proc& p : tree_of(static_cast<int>(getpid())))
      if (p.name.rfind("voxquill_bench_", 0) == 0) program = p.pid;
    if (!program) {
      state.SkipWithError("the program's process was not found");
      return;
    }
    std::this_thread::sleep_for(5s);
    std::vector<Proc> tree = tree_of(program);
    state.counters["pss_start_MB"] = pss_mb(tree);
    state.counters["web_processes"] = web_processes(tree);
    auto invoke = [&](const std::string& cmd, const Value& args) {
      auto r = client.execute_async(bench_frames::kInvoke, Value::array({cmd, args}));
      return r && r->is_object() && (*r)["ok"] == true;
    };
    const std::string words = "the quarterly report goes to the board before noon and the team reviews it ";
    for (int d = 0; d < 50; ++d) {
      if (!invoke("bench_show_overlay", Value::object())) {
        state.SkipWithError("the pill could not be shown");
        return;
      }
      std::string text;
      for (int i = 0; i < 40; ++i) {
        text += words.substr((i * 7) % 60, 8);
        invoke("bench_emit_overlay", Value{{"event", "voxquill://transcript-partial"},
                                           {"payload", vq::json::to_compact(Value(text))}});
      }
      invoke("dismiss_overlay", Value::object());
    }
    std::this_thread::sleep_for(5s);
    tree = tree_of(program);
    state.counters["pss_50_dictations_MB"] = pss_mb(tree);
    pss_by_kind(state, tree, program, "pss_50");
  }
}
BENCHMARK(BM_WebFootprintDictations_Xvfb)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PermissionPoll_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  int opened = 0;
  auto permissions = platform::make_linux_permissions([&opened] { ++opened; });
  std::int64_t polls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(permissions->input_monitoring());
    benchmark::DoNotOptimize(permissions->accessibility_trusted());
    ++polls;
  }
  state.counters["connections_per_poll"] =
      polls ? static_cast<double>(opened) / static_cast<double>(polls) : 0;
}
BENCHMARK(BM_PermissionPoll_Xvfb)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
