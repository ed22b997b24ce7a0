// The translation window over a long session (run-bench's X step): what the window's web process and the
// program cost, minute by minute, while a session of 20 minutes reaches the real window at speech rate.
//
// The program of translate_program.hpp is started by WebKitWebDriver on run-bench's private Xvfb; the
// translate key starts a real session (its capture hears silence), and `bench_play_translate` plays the rows
// of a simulated session to the window from C++ (the page runs no script of this benchmark meanwhile). The
// simulated speech: 7 segments a minute (8.57 s each), every segment 18 words, one word every 330 ms as a
// "partial-source" row whose committed prefix grows by six words, a partial translation every fourth word and
// the segment's final 600 ms after its last word; 23 updates a segment, 161 a minute, 140 rows after 20
// minutes.
//
// Time is compressed between the measured stretches only: of every simulated minute the first two segments
// (17.1 s) are played in real time and measured, the other five are played eight times faster and not
// measured, so every row and every update of the 20 minutes reaches the window and each minute's figure is
// the cost of speech-rate updates in a window holding that minute's rows. Silence is measured for 20 s with
// no update before the first row, after minute 2 and after the last minute (the header clock still ticks).
//
// Figures (percent of one core, from the processes' user and system time in /proc over the stretch):
// `speech_mN_pct` (every minute on standard error, minutes 1, 2, 5, 10, 15 and 20 in the table);
// `silence_m0_pct`, `silence_m2_pct`, `silence_m20_pct`; `flat_ratio` = minute 20 / minute 2; the
// translation window's web process is the program's web process that worked most in minute 1 (`web_all_*`
// sums every web process of the program); `rss_m2_mb`, `rss_last_mb` and `rss_growth_mb` (the largest
// resident size of the program's own process after minute 2, less that of minute 2); `rows` drawn and
// `running_animations` (CSS animations and transitions running in the page after the last silence).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "translate_program.hpp"

namespace {

using namespace bench_translate;

constexpr int kDefaultMinutes = 20;
constexpr int kSegmentsPerMinute = 7;
constexpr int kMeasuredSegments = 2;
constexpr double kSegmentMs = 60000.0 / kSegmentsPerMinute;
constexpr int kWords = 18;
constexpr double kWordMs = 330;
constexpr double kFinalAfterMs = 600;
constexpr double kFastSpeed = 8;
constexpr int kFirstId = 100000;
constexpr auto kSilence = 20s;

const char* const kVocabulary[] = {"we",    "should",  "move",    "the",    "release", "to",     "next",
                                   "week",  "because", "testing", "found",  "three",   "small",  "issues",
                                   "in",    "sync",    "and",     "the",    "login",   "screen", "still",
                                   "needs", "review",  "from",    "design", "before",  "launch"};
const char* const kHanzi[] = {"我们", "应该", "把", "发布", "推迟", "到", "下周", "因为", "测试", "发现"};

std::string words(int segment, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += kVocabulary[(segment * 5 + i) % std::size(kVocabulary)];
  }
  return s;
}

std::string hanzi(int segment, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kHanzi[(segment + i) % std::size(kHanzi)];
  return s;
}

Value row(int segment, const std::string& status, const std::string& source, const std::string& translated,
          const std::string& committed) {
  return Value{{"id", kFirstId + segment},
               {"source", source},
               {"translated", translated},
               {"status", status},
               {"committedSource", committed},
               {"committedTranslated", ""},
               {"side", "a"},
               {"engine", status == "partial-source" ? "" : "bench"}};
}

// The updates of one segment, at their times from the segment's start.
void add_segment(Value& script, int segment, double start, double speed) {
  for (int w = 1; w <= kWords; ++w) {
    const double at = start + (w * kWordMs) / speed;
    const int settled = (w / 6) * 6;
    script.push_back(Value::array({at, row(segment, "partial-source", words(segment, w), "",
                                           settled > 0 ? words(segment, settled) : "")}));
    if (w % 4 == 0)
      script.push_back(
          Value::array({at + 120 / speed, row(segment, "partial", "", hanzi(segment, w / 2), "")}));
  }
  const double end = start + (kWords * kWordMs + kFinalAfterMs) / speed;
  script.push_back(Value::array(
      {end, row(segment, "final", words(segment, kWords) + ".", hanzi(segment, kWords / 2) + "。", "")}));
}

// User and system time of a process in clock ticks (all its threads), or -1 when it is gone.
long long cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoll(field);
    if (i == 15) stime = std::stoll(field);
  }
  return utime + stime;
}

double rss_mb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

std::string proc_text(pid_t pid, const char* what) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + what);
  std::string s;
  std::getline(f, s);
  return s;
}

pid_t parent_of(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  pid_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

// The program's processes: its own (the benchmark's build of it, with `home` as HOME) and the web processes
// it started.
struct Processes {
  pid_t program = 0;
  std::vector<pid_t> web;
};

bool has_home(pid_t pid, const fs::path& home) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::string want = "HOME=" + home.string();
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\0', at);
    if (text.compare(at, (end == std::string::npos ? text.size() : end) - at, want) == 0) return true;
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return false;
}

Processes find_processes(const fs::path& home) {
  Processes p;
  std::error_code ec;
  const fs::path bin = fs::weakly_canonical(VOXQUILL_BENCH_TRANSLATE_BIN, ec);
  std::vector<std::pair<pid_t, pid_t>> webs;  // pid, parent
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    std::error_code link;
    const auto exe = fs::read_symlink(e.path() / "exe", link);
    if (!link && exe == bin && has_home(pid, home)) p.program = pid;
    if (proc_text(pid, "comm").rfind("WebKitWebProces", 0) == 0) webs.emplace_back(pid, parent_of(pid));
  }
  for (const auto& [pid, parent] : webs)
    if (parent == p.program && p.program != 0) p.web.push_back(pid);
  return p;
}

// CPU over one stretch, as percent of one core, per web process and for the program.
class Stretch {
 public:
  explicit Stretch(const Processes& p) : p_(p), t0_(std::chrono::steady_clock::now()) {
    for (pid_t w : p_.web) start_[w] = cpu_ticks(w);
  }
  std::map<pid_t, double> end() const {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<pid_t, double> pct;
    for (pid_t w : p_.web) pct[w] = 100.0 * static_cast<double>(cpu_ticks(w) - start_.at(w)) / hz / secs;
    return pct;
  }

 private:
  const Processes& p_;
  std::chrono::steady_clock::time_point t0_;
  std::map<pid_t, long long> start_;
};

double sum(const std::map<pid_t, double>& m) {
  double s = 0;
  for (const auto& [pid, v] : m) s += v;
  return s;
}

void BM_WebTranslateLongSession_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  // VOXQUILL_BENCH_SESSION_MINUTES shortens the session for a look while working on the window (at least 2).
  const char* minutes_env = std::getenv("VOXQUILL_BENCH_SESSION_MINUTES");
  const int kMinutes = minutes_env ? std::max(2, std::atoi(minutes_env)) : kDefaultMinutes;
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  std::string fault;
  std::map<std::string, double> figures;
  for (auto _ : state) {
    Program p(server);
    if (!p.ok() || !p.open("", kMainView) || !p.ready()) {
      fault = "the program did not start or its engine never got ready";
      break;
    }
    p.tap();
    if (!p.open("#translate", kTranslateView)) {
      fault = "the translate key showed no translation window: " + p.log_tail();
      break;
    }
    auto settled = p.client().execute_async(kSettled);
    if (!settled || *settled != true) {
      fault = "the window's page did not settle";
      break;
    }
    const Processes procs = find_processes(p.home());
    if (procs.program == 0 || procs.web.empty()) {
      fault = "the program's processes were not found in /proc";
      break;
    }
    const auto play = [&](const Value& script) {
      auto r = p.client().execute_async(
          kInvoke, Value::array({"bench_play_translate", Value{{"script", vq::json::to_compact(script)}}}));
      return r && (*r)["ok"] == true;
    };
    const auto quiet = [&] {
      Stretch s(procs);
      std::this_thread::sleep_for(kSilence);
      return s.end();
    };
    std::map<std::string, std::map<pid_t, double>> stretches;
    stretches["silence_m0"] = quiet();
    std::map<int, double> rss;
    int segment = 0;
    for (int minute = 1; minute <= kMinutes && fault.empty(); ++minute) {
      Value measured = Value::array();
      for (int i = 0; i < kMeasuredSegments; ++i) add_segment(measured, segment + i, i * kSegmentMs, 1);
      Value fast = Value::array();
      for (int i = kMeasuredSegments; i < kSegmentsPerMinute; ++i)
        add_segment(fast, segment + i, (i - kMeasuredSegments) * kSegmentMs / kFastSpeed, kFastSpeed);
      segment += kSegmentsPerMinute;
      Stretch s(procs);
      if (!play(measured)) {
        fault = "bench_play_translate failed";
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(kMeasuredSegments * kSegmentMs));
      stretches["speech_m" + std::to_string(minute)] = s.end();
      if (!play(fast)) {
        fault = "bench_play_translate failed";
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
          (kSegmentsPerMinute - kMeasuredSegments) * kSegmentMs / kFastSpeed + 1500));
      rss[minute] = rss_mb(procs.program);
      if (minute == 2) stretches["silence_m2"] = quiet();
    }
    if (!fault.empty()) break;
    stretches["silence_m" + std::to_string(kMinutes)] = quiet();
    // The translation window's process: the one that worked most while the first rows came in.
    const auto& first = stretches.at("speech_m1");
    const pid_t window = std::max_element(first.begin(), first.end(), [](auto& a, auto& b) {
                           return a.second < b.second;
                         })->first;
    for (const auto& [name, pct] : stretches) {
      figures[name + "_pct"] = pct.at(window);
      figures["web_all_" + name + "_pct"] = sum(pct);
    }
    double most = 0;
    for (const auto& [minute, mb] : rss)
      if (minute >= 2) most = std::max(most, mb);
    figures["rss_m2_mb"] = rss.at(2);
    figures["rss_last_mb"] = rss.at(kMinutes);
    figures["rss_growth_mb"] = most - rss.at(2);
    figures["flat_ratio"] =
        stretches.at("speech_m" + std::to_string(kMinutes)).at(window) / stretches.at("speech_m2").at(window);
    figures["web_processes"] = static_cast<double>(procs.web.size());
    auto rows = p.client().execute("return document.querySelectorAll('.seg-row').length;");
    figures["rows"] = rows && rows->is_number() ? rows->get<double>() : -1;
    // What still animates in the page after the last silence: running CSS animations and transitions.
    auto running = p.client().execute(
        "return document.getAnimations().filter((a) => a.playState === 'running').length;");
    figures["running_animations"] = running && running->is_number() ? running->get<double>() : -1;
  }
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  // Every minute's figure goes to standard error; the table keeps minutes 1, 2, 5, 10, 15 and 20.
  for (const auto& [name, v] : figures) {
    std::fprintf(stderr, "%s %.2f\n", name.c_str(), v);
    bool shown = name.find("speech_m") == std::string::npos;
    for (const char* m : {"m1_pct", "m2_pct", "m5_pct", "m10_pct", "m15_pct", "m20_pct"})
      shown = shown || name.ends_with(std::string("speech_") + m);
    if (shown) state.counters[name] = v;
  }
}
BENCHMARK(BM_WebTranslateLongSession_Xvfb)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
