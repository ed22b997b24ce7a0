// The program's footprint under Xvfb (run-bench's X step): the real program (`voxquill`, not in smoke mode,
// so the hot keys and their tap watchdog run) started in a fresh HOME that is onboarded and dictates offline
// with the tiny streaming model, its main window showing the Overview (whose permission poll runs every 5 s).
//
// - BM_WebFootprintIdle_Xvfb: 20 s after the start, the proportional set size (PSS) of the program and every
//   process below it (WebKit's web and network processes), and how many web processes there are; then over
//   the next 60 s of idling, the CPU time of the whole tree as a share of one core and the wake-ups per
//   second (voluntary and involuntary context switches of every thread), with the busiest thread of the
//   program apart: the tap watchdog, whose 20 ms tick is prescribed (about 50 wake-ups a second). The PSS
//   also as if the tree ran alone on the machine (the kernel's PSS shares a library's pages with every
//   other program that maps it) and by kind (program, web processes, network process), and its anonymous
//   part; the label names the eight thread names that woke most (process/thread, CPU ms over the 60 s,
//   wake-ups a second). CPU time is the scheduler's own count of each thread (schedstat), not sampled
//   ticks. Then the same figures, counters prefixed "bare_" and "empty_", for the floors started the same
//   way: a bare program with one WebKit window showing the main page through the same scheme
//   (probe/bare_page_probe.cpp), and the same with an empty page.
// - BM_WebFootprintDictations_Xvfb: the overlay benchmarks' build of the program, started as a user's is (no
//   WebDriver, so its views paint as a user's do), with its dictation driver (probe/dictation_driver.cpp):
//   the PSS figures of its tree once the pill's page is up, and 5 s after 50 simulated dictations on the pill
//   (shown through the flow's own show, 40 growing partials of live text sent from C++ through the live
//   transcription's call 20 ms apart, then dismissed).
//   With VOXQUILL_FOOTPRINT_PROGRAM (idle) or VOXQUILL_FOOTPRINT_DICTATION_PROGRAM (dictations) naming
//   another build, that build runs too, in the same iteration, its counters prefixed "before_", with the
//   ratios
//   "<figure>_over_before"; VOXQUILL_FOOTPRINT_SMAPS_DIR keeps every process's mappings at each moment.
// - BM_ManyDictations_Xvfb: many dictations as a user makes them, in the real program (`voxquill --hidden`,
//   the built front end, its pill's page live in WebKit) on run-bench's private X server and sound server:
//   this process holds the hold key through XTest while the tone pattern that the tiny streaming model hears
//   as "hi" plays into the microphone, the on-device engine decodes it, and the text lands in the GTK text
//   fixture's focused entry (checked each time), then half a second of a user's pause while the pill fades.
//   VOXQUILL_BENCH_MANY_CLOUD=1 takes the cloud path instead: the transcription and a streamed chat polish
//   played by the local HTTP server.
//   VOXQUILL_BENCH_MANY_SHOWN=1 starts the program with its main window open on the Overview instead.
//   VOXQUILL_BENCH_DICTATIONS sets how many (200 unless set). Per dictation, for the program's process and
//   its web process: resident size, anonymous resident memory, the kernel's PSS, open descriptors, and the
//   CPU time the dictation cost (from before the key-down to the end of the pause); at the first dictation
//   and every tenth also the PSS as if alone. VOXQUILL_BENCH_MANY_CSV=<file> keeps those rows and
//   VOXQUILL_BENCH_LOGS=<folder> the program's output. Counters: the figures at dictation 10, at a quarter
//   of the run (50 of 200) and at the end, the growth from the quarter to the end ("…_growth_MB", the
//   goal's measure), and the CPU time per dictation of both processes, mean and median, over the first
//   quarter and the last ("cpu_last_over_first"). With VOXQUILL_FOOTPRINT_MANY_PROGRAM naming another
//   build, that build runs the same dictations after this one, its counters prefixed "before_".
// - BM_PermissionPoll_Xvfb: the permission report the Overview asks for every 5 s, on the Linux platform in
//   this process: its time, and how many X connections the polls opened (`connections_per_poll`).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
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
#include <unordered_map>
#include <variant>
#include <vector>

#include "bench_support.hpp"
#include "chat_api.hpp"
#include "desktop_bench.hpp"
#include "platform/linux/linux_permissions.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/json.hpp"
#include "voxquill_process.hpp"

// After the project headers: Xlib's macros would break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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

double anon_mb(const std::vector<Proc>& tree) {
  double mb = 0;
  for (const Proc& p : tree)
    mb += static_cast<double>(field_of("/proc/" + std::to_string(p.pid) + "/smaps_rollup", "Pss_Anon:")) /
          1024.0;
  return mb;
}

// Each process's PSS as if the tree ran alone on the machine: a resident page counts 1/n, n being how many
// mappings of the tree's processes hold it. The kernel's PSS divides a page by all its mappers, so another
// program's copy of WebKit or GTK elsewhere on the machine lowers ours, and a busy machine shows less than a
// quiet one. Reads the page frames from /proc/<pid>/pagemap (root only; empty without them).
std::map<int, double> alone_pss_mb(const std::vector<Proc>& tree) {
  const long page = sysconf(_SC_PAGESIZE);
  std::vector<std::pair<int, std::uint64_t>> frames;  // (pid, frame) of every resident page
  for (const Proc& p : tree) {
    const std::string dir = "/proc/" + std::to_string(p.pid);
    std::ifstream maps(dir + "/maps");
    const int pagemap = open((dir + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
    if (pagemap < 0) continue;
    std::vector<std::uint64_t> entries;
    for (std::string line; std::getline(maps, line);) {
      unsigned long long start = 0;
      unsigned long long end = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx", &start, &end) != 2) continue;
      if (line.find(" /dev/") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
      for (unsigned long long at = start; at < end;) {
        const std::size_t n =
            std::min<std::size_t>((end - at) / static_cast<unsigned long long>(page), 1 << 16);
        entries.resize(n);
        const ssize_t got = pread(pagemap, entries.data(), n * sizeof(std::uint64_t),
                                  static_cast<off_t>(at / static_cast<unsigned long long>(page) * 8));
        if (got <= 0) break;
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(std::uint64_t); ++i) {
          const std::uint64_t e = entries[i];
          const std::uint64_t frame = e & ((1ULL << 55) - 1);
          if ((e >> 63) & 1 && frame != 0) frames.emplace_back(p.pid, frame);
        }
        at += n * static_cast<unsigned long long>(page);
      }
    }
    close(pagemap);
  }
  std::unordered_map<std::uint64_t, std::uint32_t> mappings;
  for (const auto& [pid, frame] : frames) ++mappings[frame];
  std::map<int, double> out;
  for (const auto& [pid, frame] : frames)
    out[pid] += static_cast<double>(page) / static_cast<double>(mappings[frame]) / (1024.0 * 1024.0);
  return out;
}

// PSS figures of the tree at one moment, counters named with `prefix`: the kernel's PSS of the whole tree
// ("<prefix>_MB"), its anonymous part ("<prefix>_anon_MB"), and the PSS as if alone, whole and by kind
// (program, web processes, network process).
void pss_figures(benchmark::State& state, const std::vector<Proc>& tree, int program,
                 const std::string& prefix) {
  // VOXQUILL_FOOTPRINT_SMAPS_DIR keeps each process's mappings of this moment there (<prefix>-<name>-<pid>),
  // to find which mappings hold the figures.
  if (const char* dir = std::getenv("VOXQUILL_FOOTPRINT_SMAPS_DIR")) {
    for (const Proc& p : tree) {
      std::ifstream in("/proc/" + std::to_string(p.pid) + "/smaps");
      std::ofstream(fs::path(dir) / (prefix + "-" + p.name + "-" + std::to_string(p.pid) + ".smaps"))
          << in.rdbuf();
    }
  }
  state.counters[prefix + "_MB"] = pss_mb(tree);
  state.counters[prefix + "_anon_MB"] = anon_mb(tree);
  const std::map<int, double> alone = alone_pss_mb(tree);
  double web = 0;
  double network = 0;
  double own = 0;
  double all = 0;
  for (const Proc& p : tree) {
    const auto it = alone.find(p.pid);
    const double mb = it == alone.end() ? 0 : it->second;
    all += mb;
    if (p.pid == program) {
      own += mb;
    } else if (p.name.rfind("WebKitWebProces", 0) == 0) {
      web += mb;
    } else if (p.name.rfind("WebKitNetworkPr", 0) == 0) {
      network += mb;
    }
  }
  state.counters[prefix + "_alone_MB"] = all;
  state.counters[prefix + "_alone_program_MB"] = own;
  state.counters[prefix + "_alone_web_MB"] = web;
  state.counters[prefix + "_alone_network_MB"] = network;
}

std::string thread_name(int pid, int tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct ThreadUse {
  long long cpu_us = 0;    // time on a core (the scheduler's own count, not sampled ticks)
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
      std::ifstream schedstat(t.path() / "schedstat");
      long long ns = 0;
      if (!(schedstat >> ns)) continue;
      ThreadUse u;
      u.cpu_us = ns / 1000;
      u.switches = field_of(t.path() / "status", "voluntary_ctxt_switches:") +
                   field_of(t.path() / "status", "nonvoluntary_ctxt_switches:");
      out[{p.pid, tid}] = u;
    }
  }
  return out;
}

int web_processes(const std::vector<Proc>& tree) {
  int n = 0;
  for (const Proc& p : tree) n += p.name.rfind("WebKitWebProces", 0) == 0 ? 1 : 0;
  return n;
}

// Started with `program` in `home`: 20 s later the tree's PSS (all, by kind, web processes), then over the
// next 60 s of idling its CPU and wake-ups, counters named with `prefix`; with `watchdog_apart`, the
// program's busiest thread by wake-ups (the tap watchdog) apart. The label gets the six threads that woke
// most. False when it did not start.
bool idle_figures(benchmark::State& state, const std::string& program, const bench_support::ProgramHome& home,
                  const std::vector<std::string>& args, const std::string& prefix, bool watchdog_apart,
                  std::string& label) {
  const bench_support::Started started = bench_support::start_in_home(program, home.path(), args);
  const int pid = started.pid;
  if (pid <= 0) return false;
  std::this_thread::sleep_for(20s);
  std::vector<Proc> tree = tree_of(pid);
  pss_figures(state, tree, pid, prefix + "pss_20s");
  state.counters[prefix + "web_processes"] = web_processes(tree);
  state.counters[prefix + "processes"] = static_cast<double>(tree.size());
  const auto before = thread_use(tree);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(60s);
  tree = tree_of(pid);
  const auto after = thread_use(tree);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pss_figures(state, tree, pid, prefix + "pss_80s");
  const double hz = 1e6;  // cpu_us per second
  long long cpu_us = 0;
  long long switches = 0;
  long long top_switches = 0;
  long long top_us = 0;
  long long web_us = 0;
  long long web_switches = 0;
  std::map<std::string, ThreadUse> by_name;  // "process/thread" (threads of one name together)
  std::map<int, std::string> names;
  for (const Proc& p : tree) names[p.pid] = p.name;
  for (const auto& [key, now] : after) {
    const auto was = before.find(key);
    const ThreadUse d{now.cpu_us - (was == before.end() ? 0 : was->second.cpu_us),
                      now.switches - (was == before.end() ? 0 : was->second.switches)};
    cpu_us += d.cpu_us;
    switches += d.switches;
    if (names[key.first].rfind("WebKitWebProces", 0) == 0) {
      web_us += d.cpu_us;
      web_switches += d.switches;
    }
    ThreadUse& named = by_name[names[key.first].substr(0, 6) + "/" + thread_name(key.first, key.second)];
    named.cpu_us += d.cpu_us;
    named.switches += d.switches;
    if (watchdog_apart && key.first == pid && d.switches > top_switches) {
      top_switches = d.switches;
      top_us = d.cpu_us;
    }
  }
  std::vector<std::pair<long long, std::string>> busiest;  // wake-ups, "process/thread ms"
  for (const auto& [name, use] : by_name)
    busiest.emplace_back(use.switches, name + " " + std::to_string(use.cpu_us / 1000));
  std::sort(busiest.rbegin(), busiest.rend());
  for (std::size_t i = 0; i < std::min<std::size_t>(8, busiest.size()); ++i)
    label += (label.empty() ? "" : ", ") + prefix + busiest[i].second + " " +
             std::to_string(static_cast<int>(static_cast<double>(busiest[i].first) / secs)) + "/s";
  state.counters[prefix + "cpu_pct_web"] = 100.0 * static_cast<double>(web_us) / hz / secs;
  state.counters[prefix + "cpu_pct_core"] = 100.0 * static_cast<double>(cpu_us) / hz / secs;
  state.counters[prefix + "wakeups_per_s"] = static_cast<double>(switches) / secs;
  state.counters[prefix + "web_per_s"] = static_cast<double>(web_switches) / secs;
  if (watchdog_apart) {
    state.counters[prefix + "cpu_pct_watchdog"] = 100.0 * static_cast<double>(top_us) / hz / secs;
    state.counters[prefix + "cpu_pct_rest"] = 100.0 * static_cast<double>(cpu_us - top_us) / hz / secs;
    state.counters[prefix + "watchdog_per_s"] = static_cast<double>(top_switches) / secs;
    state.counters[prefix + "rest_per_s"] = static_cast<double>(switches - top_switches) / secs;
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return true;
}

void BM_WebFootprintIdle_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  for (auto _ : state) {
    std::string label;
    const bench_support::ProgramHome home(bench_support::ProgramHome::Kind::Onboarded);
    if (!idle_figures(state, VOXQUILL_BENCH_APP_BIN, home, {}, "", true, label)) {
      state.SkipWithError("the program did not start");
      return;
    }
    // VOXQUILL_FOOTPRINT_PROGRAM names another build of the program (an earlier one): the same figures for
    // it, prefixed "before_", in the same run, and the ratios of the two.
    if (const char* other = std::getenv("VOXQUILL_FOOTPRINT_PROGRAM")) {
      const bench_support::ProgramHome before_home(bench_support::ProgramHome::Kind::Onboarded);
      if (!idle_figures(state, other, before_home, {}, "before_", true, label)) {
        state.SkipWithError("the other build did not start");
        return;
      }
      for (const char* figure : {"pss_20s_MB", "pss_20s_alone_MB", "pss_20s_alone_program_MB",
                                 "pss_20s_alone_web_MB", "pss_20s_anon_MB", "pss_80s_alone_MB"})
        state.counters[std::string(figure) + "_over_before"] =
            state.counters[figure] / state.counters[std::string("before_") + figure];
    }
    // The floors, started the same way: one WebKit window with the main page, and with an empty page
    // (VOXQUILL_FOOTPRINT_NO_FLOORS leaves them out).
    if (std::getenv("VOXQUILL_FOOTPRINT_NO_FLOORS")) {
      state.SetLabel(label);
      continue;
    }
    const bench_support::ProgramHome bare_home(bench_support::ProgramHome::Kind::Empty);
    if (!idle_figures(state, VOXQUILL_BARE_PAGE_PROBE, bare_home, {"--stay"}, "bare_", false, label) ||
        !idle_figures(state, VOXQUILL_BARE_PAGE_PROBE, bare_home, {"--stay", "--empty"}, "empty_", false,
                      label)) {
      state.SkipWithError("the bare window did not start");
      return;
    }
    state.SetLabel(label);
    state.counters["pss_20s_over_bare"] = state.counters["pss_20s_MB"] / state.counters["bare_pss_20s_MB"];
    state.counters["alone_20s_over_bare"] =
        state.counters["pss_20s_alone_MB"] / state.counters["bare_pss_20s_alone_MB"];
    state.counters["web_20s_over_bare"] =
        state.counters["pss_20s_alone_web_MB"] / state.counters["bare_pss_20s_alone_web_MB"];
    state.counters["program_20s_over_bare"] =
        state.counters["pss_20s_alone_program_MB"] / state.counters["bare_pss_20s_alone_program_MB"];
  }
}
BENCHMARK(BM_WebFootprintIdle_Xvfb)->Iterations(1)->Unit(benchmark::kSecond);

// One build of the overlay program through its 50 dictations: the PSS figures once the pill's page is up
// ("<prefix>pss_start") and 5 s after the last ("<prefix>pss_50"). False when it did not start or end.
bool dictation_figures(benchmark::State& state, const std::string& program,
                       const std::vector<std::string>& args, const std::string& prefix) {
  const bench_support::ProgramHome home(bench_support::ProgramHome::Kind::Onboarded);
  const bench_support::Started started =
      bench_support::start_in_home(program, home.path(), args, true, {"VOXQUILL_BENCH_DICTATIONS=50"});
  if (started.pid <= 0 || !started.output) return false;
  bool ready = false;
  bool done = false;
  char line[256];
  while (!done && std::fgets(line, sizeof line, started.output)) {
    const std::string l(line);
    if (l == "ready\n") {
      ready = true;
      const std::vector<Proc> tree = tree_of(started.pid);
      pss_figures(state, tree, started.pid, prefix + "pss_start");
      state.counters[prefix + "web_processes"] = web_processes(tree);
    }
    done = l == "done\n";
  }
  if (ready && done) {
    std::this_thread::sleep_for(5s);
    pss_figures(state, tree_of(started.pid), started.pid, prefix + "pss_50");
  }
  kill(started.pid, SIGTERM);
  std::fclose(started.output);
  waitpid(started.pid, nullptr, 0);
  return ready && done;
}

void BM_WebFootprintDictations_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  for (auto _ : state) {
    // composited:1 starts it with --automation, whose views keep the GL compositor (as every view did before
    // they painted without it): the same dictations on the path that WebDriver's tests see.
    const std::vector<std::string> args =
        state.range(0) ? std::vector<std::string>{"--automation"} : std::vector<std::string>{};
    if (!dictation_figures(state, VOXQUILL_BENCH_OVERLAY_BIN, args, "")) {
      state.SkipWithError("the overlay's page never loaded or the dictations did not end");
      return;
    }
    // VOXQUILL_FOOTPRINT_DICTATION_PROGRAM names another build of it (an earlier one): the same figures for
    // it, prefixed "before_", in the same run, and the ratios of the two.
    if (const char* other = std::getenv("VOXQUILL_FOOTPRINT_DICTATION_PROGRAM")) {
      if (!dictation_figures(state, other, args, "before_")) {
        state.SkipWithError("the other build's dictations did not end");
        return;
      }
      for (const char* figure : {"pss_start_MB", "pss_50_MB", "pss_start_alone_MB", "pss_50_alone_MB",
                                 "pss_50_alone_web_MB", "pss_50_alone_program_MB"})
        state.counters[std::string(figure) + "_over_before"] =
            state.counters[figure] / state.counters[std::string("before_") + figure];
      state.counters["before_web_growth_MB"] =
          state.counters["before_pss_50_alone_web_MB"] - state.counters["before_pss_start_alone_web_MB"];
    }
    state.counters["web_growth_MB"] =
        state.counters["pss_50_alone_web_MB"] - state.counters["pss_start_alone_web_MB"];
  }
}
BENCHMARK(BM_WebFootprintDictations_Xvfb)
    ->ArgName("composited")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// ---- Many dictations on the real path ----

// One process's memory and CPU time at one moment.
struct ProcessUse {
  double rss_mb = 0;   // VmRSS
  double anon_mb = 0;  // RssAnon
  double pss_mb = 0;   // Pss
  double cpu_ms = 0;   // user + system time of all its threads, ended ones too
  double fds = 0;      // open descriptors
};

ProcessUse process_use(int pid) {
  ProcessUse u;
  if (pid <= 0) return u;
  const std::string dir = "/proc/" + std::to_string(pid);
  u.rss_mb = static_cast<double>(field_of(dir + "/status", "VmRSS:")) / 1024.0;
  u.anon_mb = static_cast<double>(field_of(dir + "/status", "RssAnon:")) / 1024.0;
  u.pss_mb = static_cast<double>(field_of(dir + "/smaps_rollup", "Pss:")) / 1024.0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir + "/fd", ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    ++u.fds;
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return u;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  unsigned long long stime = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  u.cpu_ms = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return u;
}

// The program's web process (it runs one for all its views); 0 when there is none yet.
int web_process_of(int program) {
  for (const Proc& p : tree_of(program))
    if (p.name.rfind("WebKitWebProces", 0) == 0) return p.pid;
  return 0;
}

// What one dictation left: both processes after it, and the CPU time it cost each.
// The PSS as if alone (see alone_pss_mb) is read at the first dictation and every tenth, -1 elsewhere.
struct DictationRow {
  ProcessUse program, web;
  double program_cpu_ms = 0, web_cpu_ms = 0;
  double program_alone_mb = -1, web_alone_mb = -1;
};

int many_dictations() {
  const char* n = std::getenv("VOXQUILL_BENCH_DICTATIONS");
  const int count = n ? std::atoi(n) : 200;
  return count > 0 ? count : 200;
}

// What the played cloud hears and how it polishes it.
constexpr const char* CLOUD_HEARD = "the quarterly report is almost done";
constexpr const char* CLOUD_POLISHED = "The quarterly report is almost done.";

// `program` through `count` dictations into the fixture's entry; the rows, or why it stopped.
std::variant<std::vector<DictationRow>, std::string> run_dictations(const std::string& program, int count,
                                                                    testing_support::TextFixtureProcess& fx,
                                                                    Display* poster) {
  ::setenv("VOXQUILL_BIN", program.c_str(), 1);
  testing_support::TempHome home;
  std::error_code ec;
  fs::create_directories(home.data() / "models", ec);
  fs::copy(fs::path(VOXQUILL_BENCH_STT_MODELS) / "tones" / "zipformer", home.data() / "models" / "zipformer",
           fs::copy_options::recursive, ec);
  if (ec) return std::string("the tone model could not be copied");
  // On the cloud path the local server plays the transcription and the streamed polish.
  const bool cloud = std::getenv("VOXQUILL_BENCH_MANY_CLOUD") != nullptr;
  testing_support::TestHttpServer server;
  server.on(
      "POST", "/v1/audio/transcriptions",
      testing_support::TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + CLOUD_HEARD + "\"}"));
  server.on("POST", "/openai/v1/chat/completions", testing_support::chat_reply(CLOUD_POLISHED));
  home.write_settings([cloud](settings::UserSettings& s) {
    if (cloud) {
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Polish;
      return;
    }
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Zipformer;
    s.output.rewrite_level = settings::RewriteLevel::Raw;
  });
  const std::string landed = cloud ? CLOUD_POLISHED : "hi.";
  // 0.5 s at 300 Hz, then 0.5 s at 3000 Hz, at about a quarter of full scale: "hi" to the tiny tone model;
  // with a little silence around it, so the hold outlasts what the capture holds back.
  const fs::path low = home.path() / "low.wav";
  const fs::path high = home.path() / "high.wav";
  const fs::path tones = home.path() / "tones.wav";
  for (const auto& [file, hz] : {std::pair{low, 300}, std::pair{high, 3000}})
    if (std::system(("timeout 30 sox -q -D -n -r 48000 -c 1 -b 16 '" + file.string() + "' synth 0.5 sine " +
                     std::to_string(hz) + " vol 0.27")
                        .c_str()) != 0)
      return std::string("sox failed");
  if (std::system(("timeout 30 sox -q -D '" + low.string() + "' '" + high.string() + "' '" + tones.string() +
                   "' pad 0.2 0.8")
                      .c_str()) != 0)
    return std::string("sox failed");
  if (fx.ask("focus entry") != "ok") return std::string("the text fixture did not take the focus");
  const std::map<std::string, std::string> cloud_env = {{"VOXQUILL_SERVER_BASE", server.url()},
                                                        {"OPENAI_API_KEY", "sk-bench-openai"},
                                                        {"GROQ_API_KEY", "gsk-bench-groq"}};
  // VOXQUILL_BENCH_MANY_SHOWN=1: the main window open as the program starts it (on the Overview), as a user
  // leaves it; the text fixture takes the focus back once the program is up.
  const bool shown = std::getenv("VOXQUILL_BENCH_MANY_SHOWN") != nullptr;
  testing_support::VoxquillProcess app(
      home.env(cloud ? cloud_env : std::map<std::string, std::string>{}), home.path() / "voxquill.log",
      shown ? std::vector<std::string>{} : std::vector<std::string>{"--hidden"});
  if (!app.started() || !app.wait_for("Hotkey event tap active", 30s) ||
      (!cloud && !app.wait_for("Model loaded from", 30s)))
    return std::string("the program did not start its event tap and engine");
  if (shown) {
    std::this_thread::sleep_for(3s);  // the main window's page loads and draws the Overview
    if (fx.ask("focus entry") != "ok") return std::string("the text fixture did not take the focus back");
  }
  const int key = XKeysymToKeycode(poster, XK_Control_R);
  auto post = [&](bool down) {
    XTestFakeKeyEvent(poster, key, down ? True : False, CurrentTime);
    XSync(poster, False);
  };
  std::vector<DictationRow> rows;
  for (int i = 0; i < count; ++i) {
    (void)fx.ask("text entry 0 ");
    const int web = web_process_of(app.pid());
    const ProcessUse program_before = process_use(app.pid());
    const ProcessUse web_before = process_use(web);
    const size_t from = app.output().size();
    post(true);
    if (!app.wait_for("Recording started (hold to speak)", 15s, from)) {
      post(false);
      return "dictation " + std::to_string(i + 1) + ": the hold did not start a recording";
    }
    (void)std::system(("timeout 30 paplay --device=mic_feed '" + tones.string() + "'").c_str());
    post(false);
    if (!app.wait_for("] INFO Ready", 30s, from))
      return "dictation " + std::to_string(i + 1) + ": no \"Ready\" after the key-up";
    const std::string shown = testing_support::fixture_text(fx.ask("get entry"));
    if (shown != landed) return "dictation " + std::to_string(i + 1) + ": the entry shows \"" + shown + "\"";
    std::this_thread::sleep_for(500ms);  // a user's pause: the pill fades out
    DictationRow row;
    row.program = process_use(app.pid());
    row.web = process_use(web_process_of(app.pid()));
    row.program_cpu_ms = row.program.cpu_ms - program_before.cpu_ms;
    row.web_cpu_ms = row.web.cpu_ms - web_before.cpu_ms;
    if (i == 0 || (i + 1) % 10 == 0) {
      const std::vector<Proc> tree = tree_of(app.pid());
      const std::map<int, double> alone = alone_pss_mb(tree);
      const int web_now = web_process_of(app.pid());
      row.program_alone_mb = alone.count(app.pid()) ? alone.at(app.pid()) : 0;
      row.web_alone_mb = alone.count(web_now) ? alone.at(web_now) : 0;
    }
    rows.push_back(row);
  }
  if (const char* dir = std::getenv("VOXQUILL_BENCH_LOGS"))
    std::ofstream(fs::path(dir) / (fs::path(program).filename().string() + ".log")) << app.output();
  return rows;
}

// The counters of one run's rows, named with `prefix`.
void many_dictation_figures(benchmark::State& state, const std::vector<DictationRow>& rows,
                            const std::string& prefix) {
  const std::size_t n = rows.size();
  const std::size_t quarter = std::max<std::size_t>(1, n / 4);
  auto at = [&](std::size_t dictation) { return rows[std::min(dictation, n) - 1]; };
  for (const auto& [name, moment] :
       {std::pair<const char*, std::size_t>{"10", 10}, {"quarter", quarter}, {"end", n}}) {
    const DictationRow r = at(moment);
    state.counters[prefix + "program_rss_" + name + "_MB"] = r.program.rss_mb;
    state.counters[prefix + "program_anon_" + name + "_MB"] = r.program.anon_mb;
    state.counters[prefix + "program_pss_" + name + "_MB"] = r.program.pss_mb;
    state.counters[prefix + "web_rss_" + name + "_MB"] = r.web.rss_mb;
    state.counters[prefix + "web_anon_" + name + "_MB"] = r.web.anon_mb;
    state.counters[prefix + "web_pss_" + name + "_MB"] = r.web.pss_mb;
  }
  // The PSS as if alone, at the last tenth at or before each moment.
  auto alone_at = [&](std::size_t dictation) {
    std::size_t i = std::min(dictation, n) - 1;
    while (i > 0 && rows[i].program_alone_mb < 0) --i;
    return rows[i];
  };
  const DictationRow alone_quarter = alone_at(quarter);
  const DictationRow alone_end = alone_at(n);
  state.counters[prefix + "program_alone_quarter_MB"] = alone_quarter.program_alone_mb;
  state.counters[prefix + "program_alone_end_MB"] = alone_end.program_alone_mb;
  state.counters[prefix + "web_alone_quarter_MB"] = alone_quarter.web_alone_mb;
  state.counters[prefix + "web_alone_end_MB"] = alone_end.web_alone_mb;
  state.counters[prefix + "program_alone_growth_MB"] =
      alone_end.program_alone_mb - alone_quarter.program_alone_mb;
  state.counters[prefix + "web_alone_growth_MB"] = alone_end.web_alone_mb - alone_quarter.web_alone_mb;
  const DictationRow& q = at(quarter);
  const DictationRow& e = at(n);
  state.counters[prefix + "program_rss_growth_MB"] = e.program.rss_mb - q.program.rss_mb;
  state.counters[prefix + "program_fds_quarter"] = q.program.fds;
  state.counters[prefix + "program_fds_end"] = e.program.fds;
  state.counters[prefix + "web_fds_end"] = e.web.fds;
  state.counters[prefix + "program_anon_growth_MB"] = e.program.anon_mb - q.program.anon_mb;
  state.counters[prefix + "program_pss_growth_MB"] = e.program.pss_mb - q.program.pss_mb;
  state.counters[prefix + "web_rss_growth_MB"] = e.web.rss_mb - q.web.rss_mb;
  state.counters[prefix + "web_anon_growth_MB"] = e.web.anon_mb - q.web.anon_mb;
  state.counters[prefix + "web_pss_growth_MB"] = e.web.pss_mb - q.web.pss_mb;
  auto mean_cpu = [&](std::size_t from, std::size_t to) {  // both processes, ms a dictation
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += rows[i].program_cpu_ms + rows[i].web_cpu_ms;
    return sum / static_cast<double>(to - from);
  };
  auto mean_of = [&](std::size_t from, std::size_t to, double DictationRow::*field) {
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += rows[i].*field;
    return sum / static_cast<double>(to - from);
  };
  auto median_cpu = [&](std::size_t from, std::size_t to) {
    std::vector<double> v;
    for (std::size_t i = from; i < to; ++i) v.push_back(rows[i].program_cpu_ms + rows[i].web_cpu_ms);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  state.counters[prefix + "cpu_first_median_ms"] = median_cpu(0, quarter);
  state.counters[prefix + "cpu_last_median_ms"] = median_cpu(n - quarter, n);
  state.counters[prefix + "cpu_first_ms"] = mean_cpu(0, quarter);
  state.counters[prefix + "cpu_last_ms"] = mean_cpu(n - quarter, n);
  state.counters[prefix + "cpu_last_over_first"] = mean_cpu(n - quarter, n) / mean_cpu(0, quarter);
  state.counters[prefix + "program_cpu_first_ms"] = mean_of(0, quarter, &DictationRow::program_cpu_ms);
  state.counters[prefix + "program_cpu_last_ms"] = mean_of(n - quarter, n, &DictationRow::program_cpu_ms);
  state.counters[prefix + "web_cpu_first_ms"] = mean_of(0, quarter, &DictationRow::web_cpu_ms);
  state.counters[prefix + "web_cpu_last_ms"] = mean_of(n - quarter, n, &DictationRow::web_cpu_ms);
  state.counters[prefix + "dictations"] = static_cast<double>(n);
  if (const char* file = std::getenv("VOXQUILL_BENCH_MANY_CSV")) {
    std::error_code ec;
    const bool fresh = !fs::exists(file, ec) || fs::file_size(file, ec) == 0;
    std::ofstream out(file, std::ios::app);
    if (fresh)
      out << "build,dictation,program_rss,program_anon,program_pss,program_cpu_ms,web_rss,web_anon,web_pss,"
             "web_cpu_ms,program_alone,web_alone,program_fds,web_fds\n";
    for (std::size_t i = 0; i < n; ++i) {
      const DictationRow& r = rows[i];
      out << (prefix.empty() ? "this" : "before") << ',' << i + 1 << ',' << r.program.rss_mb << ','
          << r.program.anon_mb << ',' << r.program.pss_mb << ',' << r.program_cpu_ms << ',' << r.web.rss_mb
          << ',' << r.web.anon_mb << ',' << r.web.pss_mb << ',' << r.web_cpu_ms << ',' << r.program_alone_mb
          << ',' << r.web_alone_mb << ',' << r.program.fds << ',' << r.web.fds << '\n';
    }
  }
}

void BM_ManyDictations_Xvfb(benchmark::State& state) {
  if (!desktop_bench::private_x_session(state)) return;
  const int count = many_dictations();
  for (auto _ : state) {
    testing_support::TextFixtureProcess fx;
    Display* poster = XOpenDisplay(nullptr);
    if (!fx.ok() || !poster) {
      if (poster) XCloseDisplay(poster);
      state.SkipWithError("no text fixture or no X display");
      return;
    }
    // VOXQUILL_FOOTPRINT_MANY_THIS: another program in this build's place (two calls side by side).
    const char* self = std::getenv("VOXQUILL_FOOTPRINT_MANY_THIS");
    std::vector<std::pair<std::string, std::string>> builds{{self ? self : VOXQUILL_BENCH_APP_BIN, ""}};
    if (const char* other = std::getenv("VOXQUILL_FOOTPRINT_MANY_PROGRAM"))
      builds.emplace_back(other, "before_");
    for (const auto& [program, prefix] : builds) {
      auto got = run_dictations(program, count, fx, poster);
      if (auto* why = std::get_if<std::string>(&got)) {
        XCloseDisplay(poster);
        state.SkipWithError((prefix + *why).c_str());
        return;
      }
      many_dictation_figures(state, std::get<std::vector<DictationRow>>(got), prefix);
    }
    XCloseDisplay(poster);
  }
}
BENCHMARK(BM_ManyDictations_Xvfb)->Iterations(1)->Unit(benchmark::kSecond);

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
