// The translation window over a long session (run-bench's X step): what the program's web process and the
// program cost, minute by minute, while a session of 20 minutes reaches the real window at speech rate.
//
// The program of translate_program.hpp runs on run-bench's private Xvfb without WebDriver, so that its views
// paint as a user's do (WebDriver's --automation keeps the GL compositor), driven through the control pipe of
// probe/translate_emit_commands.cpp: the translate key (XTest) starts a real session (its capture hears
// silence), and the rows of a simulated session are played to the window from C++ (the page runs no script
// of this benchmark meanwhile). The simulated speech: 7 segments a minute (8.57 s each), every segment 18
// words, one word every 330 ms as a "partial-source" row whose committed prefix grows by six words, a partial
// translation every fourth word and the segment's final 600 ms after its last word; 23 updates a segment, 161
// a minute, 140 rows after 20 minutes.
//
// Time is compressed between the measured stretches only: of every simulated minute the first two segments
// (17.1 s) are played in real time and measured, the other five are played eight times faster and not
// measured, so every row and every update of the 20 minutes reaches the window and each minute's figure is
// the cost of speech-rate updates in a window holding that minute's rows. Silence is measured for 20 s with
// no update before the first row, after minute 2 and after the last minute (the header clock still ticks).
//
// Figures (percent of one core, from the processes' user and system time in /proc over the stretch). Every
// view of the program draws in one shared web process (the main window is hidden first, as it often is while
// a session runs; the pill and the notice card are hidden), so the translation window's figure is that whole
// process's: `speech_mN_pct` (every minute on standard error, minutes 1, 2, 5, 10, 15 and 20 in the table),
// `silence_m0_pct`, `silence_m2_pct`, `silence_m20_pct`; for reference `idle_before_session_pct` (20 s
// before the translate key) and `hidden_window_pct` (20 s after the last silence with the session still
// running and the window closed); `program_*_pct` the program's own process over the same stretches;
// `flat_ratio` = minute 20 / minute 2; `rss_m2_mb`, `rss_last_mb` and `rss_growth_mb` (the largest resident
// size of the program's own process after minute 2, less that of minute 2); `rows` drawn and
// `running_animations` (CSS animations and transitions running in the page after the last silence).
// before:1 runs the build that VOXQUILL_BENCH_TRANSLATE_BEFORE names the same way.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "png_file.hpp"
#include "x_capture.hpp"
// Last: it brings Xlib, whose macros break the headers above.
#include "translate_program.hpp"
#include "x_key_tapper.hpp"

namespace {

using namespace bench_translate;

constexpr int DEFAULT_MINUTES = 20;
constexpr int SEGMENTS_PER_MINUTE = 7;
constexpr int MEASURED_SEGMENTS = 2;
constexpr double SEGMENT_MS = 60000.0 / SEGMENTS_PER_MINUTE;
constexpr int WORDS = 18;
constexpr double WORD_MS = 330;
constexpr double FINAL_AFTER_MS = 600;
constexpr double FAST_SPEED = 8;
constexpr int FIRST_ID = 100000;
constexpr auto SILENCE = 20s;
constexpr auto LINE_WAIT = 60s;

const char* const VOCABULARY[] = {"we",    "should",  "move",    "the",    "release", "to",     "next",
                                  "week",  "because", "testing", "found",  "three",   "small",  "issues",
                                  "in",    "sync",    "and",     "the",    "login",   "screen", "still",
                                  "needs", "review",  "from",    "design", "before",  "launch"};
const char* const HANZI[] = {"我们", "应该", "把", "发布", "推迟", "到", "下周", "因为", "测试", "发现"};

std::string words(int segment, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    s += VOCABULARY[(segment * 5 + i) % std::size(VOCABULARY)];
  }
  return s;
}

std::string hanzi(int segment, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += HANZI[(segment + i) % std::size(HANZI)];
  return s;
}

Value row(int segment, const std::string& status, const std::string& source, const std::string& translated,
          const std::string& committed) {
  return Value{{"id", FIRST_ID + segment},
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
  for (int w = 1; w <= WORDS; ++w) {
    const double at = start + (w * WORD_MS) / speed;
    const int settled = (w / 6) * 6;
    script.push_back(Value::array({at, row(segment, "partial-source", words(segment, w), "",
                                           settled > 0 ? words(segment, settled) : "")}));
    if (w % 4 == 0)
      script.push_back(
          Value::array({at + 120 / speed, row(segment, "partial", "", hanzi(segment, w / 2), "")}));
  }
  const double end = start + (WORDS * WORD_MS + FINAL_AFTER_MS) / speed;
  script.push_back(Value::array(
      {end, row(segment, "final", words(segment, WORDS) + ".", hanzi(segment, WORDS / 2) + "。", "")}));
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

// The web processes that `program` started.
std::vector<pid_t> web_processes(pid_t program) {
  std::vector<pid_t> web;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    const pid_t pid = std::stoi(name);
    if (proc_text(pid, "comm").rfind("WebKitWebProces", 0) == 0 && parent_of(pid) == program)
      web.push_back(pid);
  }
  return web;
}

// CPU over one stretch, as percent of one core: the program's web processes together, and the program.
struct Cpu {
  double web = 0;
  double program = 0;
};

class Stretch {
 public:
  Stretch(pid_t program, const std::vector<pid_t>& web)
      : program_(program), web_(web), t0_(std::chrono::steady_clock::now()), start_(ticks()) {}
  // The stretch's figures; its span goes to standard error as "stretch <name> <from> <to>" (seconds of the
  // monotonic clock, as `perf record -k CLOCK_MONOTONIC` stamps its samples), to take a profile or a trace of
  // the whole run apart by stretch.
  Cpu end(const std::string& name) const {
    const auto t1 = std::chrono::steady_clock::now();
    const double secs = std::chrono::duration<double>(t1 - t0_).count();
    const auto since_boot = [](std::chrono::steady_clock::time_point t) {
      return std::chrono::duration<double>(t.time_since_epoch()).count();
    };
    std::fprintf(stderr, "stretch %s %.3f %.3f\n", name.c_str(), since_boot(t0_), since_boot(t1));
    const double per_tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / secs;
    const Cpu now = ticks();
    return {(now.web - start_.web) * per_tick, (now.program - start_.program) * per_tick};
  }

 private:
  Cpu ticks() const {
    Cpu c;
    for (pid_t w : web_) c.web += static_cast<double>(cpu_ticks(w));
    c.program = static_cast<double>(cpu_ticks(program_));
    return c;
  }
  pid_t program_;
  std::vector<pid_t> web_;
  std::chrono::steady_clock::time_point t0_;
  Cpu start_;
};

// The program of translate_program.hpp in a HOME set up the same way, started without WebDriver (so that its
// views paint as a user's do) and driven through the control pipe of probe/translate_emit_commands.cpp: its
// standard output is read line by line on a thread of its own.
class DrivenProgram {
 public:
  DrivenProgram(const std::string& bin, TestHttpServer& server) {
    set_up_session_home(home_);
    // Animations on, as a user's desktop has them: the window's caret blinks and its placeholder shimmers
    // (the tests' HOME turns them off, which the web view reads as a wish for reduced motion).
    std::ofstream(home_.path() / ".config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-enable-animations=true\n";
    control_ = home_.path() / "bench-control";
    if (mkfifo(control_.c_str(), 0600) != 0) return;
    std::vector<std::string> env;
    for (const auto& [name, value] : home_.env({{"VOXQUILL_SERVER_BASE", server.url()},
                                                {"OPENAI_API_KEY", "sk-bench"},
                                                {"VOXQUILL_BENCH_CONTROL", control_.string()}}))
      env.push_back(name + "=" + value);
    started_ = bench_support::start_in_home(bin, home_.path(), {}, true, env);
    if (started_.pid <= 0 || !started_.output) return;
    reader_ = std::thread([this] {
      char line[65536];
      while (std::fgets(line, sizeof line, started_.output)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(l));
        cv_.notify_all();
      }
    });
    // The program opens the pipe for reading as it starts; until then an open for writing fails.
    (void)testing_support::eventually(
        [&] {
          fd_ = open(control_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd_ >= 0;
        },
        30s);
  }
  ~DrivenProgram() {
    if (fd_ >= 0) close(fd_);
    if (started_.pid > 0) {
      kill(started_.pid, SIGTERM);
      waitpid(started_.pid, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
    if (started_.output) std::fclose(started_.output);
  }
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;

  bool ok() const { return fd_ >= 0 && key_.ok(); }
  // The program's last lines, for a failure's message.
  std::string said() {
    std::lock_guard lock(mu_);
    std::string out;
    for (std::size_t i = lines_.size() > 8 ? lines_.size() - 8 : 0; i < lines_.size(); ++i)
      out += (out.empty() ? "" : " | ") + lines_[i].substr(0, 200);
    return out;
  }
  pid_t pid() const { return started_.pid; }
  fs::path data() const { return home_.data(); }

  // The rest of the next line not yet taken that begins with `prefix` (the lines before it are passed
  // over), or nothing after `wait`.
  std::optional<std::string> line(const std::string& prefix, std::chrono::milliseconds wait = LINE_WAIT) {
    std::unique_lock lock(mu_);
    std::optional<std::string> found;
    cv_.wait_for(lock, wait, [&] {
      for (; seen_ < lines_.size(); ++seen_)
        if (lines_[seen_].rfind(prefix, 0) == 0) {
          found = lines_[seen_++].substr(prefix.size());
          return true;
        }
      return false;
    });
    return found;
  }
  bool send(const std::string& line) {
    const std::string l = line + "\n";
    return write(fd_, l.data(), l.size()) == static_cast<ssize_t>(l.size());
  }
  // Plays a script of updates to the translation window from C++.
  bool play(const Value& script) {
    return send("play " + vq::json::to_compact(script)) && line("queued ").has_value();
  }
  // The value of `body` (the body of an async function, one line) run in `label`'s page, as JSON.
  std::optional<Value> ask(const std::string& label, const std::string& body) {
    const std::string tag = "a" + std::to_string(++asked_) + " ";
    if (!send("run " + label + " (async () => { " + body +
              " })().then((v) => window.__voxquill.invoke('bench_note', {text: '" + tag +
              "' + JSON.stringify(v === undefined ? null : v)}))"))
      return std::nullopt;
    auto text = line("note " + tag);
    if (!text) return std::nullopt;
    auto v = vq::json::parse(*text);
    return v ? std::optional<Value>(*v) : std::nullopt;
  }
  // The translate key (Left Control), tapped.
  void tap() { key_.tap(); }

 private:
  testing_support::TempHome home_;
  fs::path control_;
  bench_support::Started started_;
  int fd_ = -1;
  testing_support::XKeyTapper key_{XK_Control_L};  // the translate key
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::size_t seen_ = 0;
  int asked_ = 0;
};

// The speech engine's state, as the main page reads it.
constexpr const char* ENGINE_READY =
    "const s = await window.__voxquill.invoke('stt_engine_status', {engine: 'zipformer'}); "
    "return s == null ? null : (s.state === 'ready' ? 'ready' : JSON.stringify(s));";
// Until the page's DOM has not changed in size for one second, then whether the chat layout shows.
constexpr const char* SETTLED_CHAT =
    "const frame = () => new Promise((r) => requestAnimationFrame(r)); "
    "let n = -1, since = performance.now(); "
    "while (performance.now() - since < 1000) { await frame(); "
    "const m = document.getElementsByTagName('*').length; if (m !== n) { n = m; since = performance.now(); } "
    "} "
    "return document.querySelector('.tx-root.tx-mode-chat[data-window=\"translate\"]') !== null;";
// The rows drawn, and what still animates after the last silence (running CSS animations and transitions).
constexpr const char* PAGE_REPORT =
    "return {rows: document.querySelectorAll('.seg-row').length, "
    "running: document.getAnimations().filter((a) => a.playState === 'running').length};";

// The screen (the window is placed on it), as translate-session-<run>-<when>.png in the captures' folder.
void capture(const std::string& run, const std::string& when) {
  if (auto shot = testing_support::capture_screen({0, 0, 1280, 800}))
    (void)testing_support::write_png_rgba(
        testing_support::capture_dir() / ("translate-session-" + run + "-" + when + ".png"), *shot);
}

void BM_WebTranslateLongSession_Xvfb(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server of run-bench");
    return;
  }
  // before:1 runs another build of the program, named by VOXQUILL_BENCH_TRANSLATE_BEFORE (an earlier front
  // end with the same probe commands), for a before and after in one run.
  std::string bin = VOXQUILL_BENCH_TRANSLATE_BIN;
  const std::string run = state.range(0) ? "before" : "this";
  if (state.range(0)) {
    const char* before = std::getenv("VOXQUILL_BENCH_TRANSLATE_BEFORE");
    if (!before) {
      state.SkipWithError("VOXQUILL_BENCH_TRANSLATE_BEFORE names no program");
      return;
    }
    bin = before;
  }
  // VOXQUILL_BENCH_SESSION_MINUTES shortens the session for a look while working on the window (at least 2).
  const char* minutes_env = std::getenv("VOXQUILL_BENCH_SESSION_MINUTES");
  const int MINUTES = minutes_env ? std::max(2, std::atoi(minutes_env)) : DEFAULT_MINUTES;
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  std::string fault;
  std::map<std::string, double> figures;
  for (auto _ : state) {
    DrivenProgram p(bin, server);
    if (!p.ok() || !p.line("loaded main")) {
      fault = "the program did not start or its main page never loaded";
      break;
    }
    const bool engine = testing_support::eventually(
        [&] {
          auto r = p.ask("main", ENGINE_READY);
          return r && *r == "ready";
        },
        30s);
    const bool tap = testing_support::eventually(
        [&] {
          return testing_support::read_file(p.data() / "translate-debug.log").find("TAP created") !=
                 std::string::npos;
        },
        15s);
    if (!engine || !tap) {
      fault = std::string("the speech engine or the key tap never got ready (engine ") +
              (engine ? "ready" : "not ready") + ", tap " + (tap ? "made" : "not made") +
              "; the program said: " + p.said() + ")";
      break;
    }
    // The main window closed, as it often is while a session runs from the key or the tray.
    auto hidden = p.ask("main", "await window.__voxquill.invoke('hide_main_window'); return true;");
    if (!hidden || *hidden != true) {
      fault = "hide_main_window failed";
      break;
    }
    std::vector<pid_t> web = web_processes(p.pid());
    if (web.empty()) {
      fault = "the program's web process was not found in /proc";
      break;
    }
    const auto quiet = [&](const std::string& name, std::chrono::milliseconds length) {
      Stretch s(p.pid(), web);
      std::this_thread::sleep_for(length);
      return s.end(name);
    };
    std::this_thread::sleep_for(2s);
    std::map<std::string, Cpu> stretches;
    stretches["idle_before_session"] = quiet("idle_before_session", SILENCE);
    p.tap();
    const bool shown = p.line("loaded translate") && testing_support::eventually(
                                                         [&] {
                                                           auto settled = p.ask("translate", SETTLED_CHAT);
                                                           return settled && *settled == true;
                                                         },
                                                         15s);
    if (!shown) {
      fault = "the translate key showed no translation window in the chat layout";
      break;
    }
    // VOXQUILL_BENCH_TRANSLATE_PROBE: a script body (one line) run in the window's page here, to try what a
    // change of the page would save without building the front end again.
    if (const char* probe = std::getenv("VOXQUILL_BENCH_TRANSLATE_PROBE")) {
      auto r = p.ask("translate", probe);
      std::fprintf(stderr, "probe: %s\n", r ? vq::json::to_compact(*r).c_str() : "(no answer)");
    }
    // A view made later may have started a web process of its own.
    web = web_processes(p.pid());
    stretches["silence_m0"] = quiet("silence_m0", SILENCE);
    std::map<int, double> rss;
    int segment = 0;
    for (int minute = 1; minute <= MINUTES && fault.empty(); ++minute) {
      Value measured = Value::array();
      for (int i = 0; i < MEASURED_SEGMENTS; ++i) add_segment(measured, segment + i, i * SEGMENT_MS, 1);
      Value fast = Value::array();
      for (int i = MEASURED_SEGMENTS; i < SEGMENTS_PER_MINUTE; ++i)
        add_segment(fast, segment + i, (i - MEASURED_SEGMENTS) * SEGMENT_MS / FAST_SPEED, FAST_SPEED);
      segment += SEGMENTS_PER_MINUTE;
      Stretch s(p.pid(), web);
      if (!p.play(measured)) {
        fault = "the updates could not be played";
        break;
      }
      if (minute == 2) {
        // Pictures of the first segment: 1.0 s in, the row's placeholder shimmers (no translation yet);
        // 4.1 s in, mid-sentence (the caret, a partial translation).
        std::this_thread::sleep_for(1000ms);
        capture(run, "placeholder");
        std::this_thread::sleep_for(3100ms);
        capture(run, "speech");
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(MEASURED_SEGMENTS * SEGMENT_MS - 4100));
      } else {
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(MEASURED_SEGMENTS * SEGMENT_MS));
      }
      stretches["speech_m" + std::to_string(minute)] = s.end("speech_m" + std::to_string(minute));
      if (!p.play(fast)) {
        fault = "the updates could not be played";
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(
          (SEGMENTS_PER_MINUTE - MEASURED_SEGMENTS) * SEGMENT_MS / FAST_SPEED + 1500));
      rss[minute] = rss_mb(p.pid());
      if (minute == 2) {
        capture(run, "silence");
        stretches["silence_m2"] = quiet("silence_m2", SILENCE);
      }
    }
    if (!fault.empty()) break;
    const std::string last_silence = "silence_m" + std::to_string(MINUTES);
    stretches[last_silence] = quiet(last_silence, SILENCE);
    auto report = p.ask("translate", PAGE_REPORT);
    figures["rows"] = report && (*report)["rows"].is_number() ? (*report)["rows"].get<double>() : -1;
    figures["running_animations"] =
        report && (*report)["running"].is_number() ? (*report)["running"].get<double>() : -1;
    // The same session with the translation window hidden: what the other views and the session cost the
    // shared web process without the window.
    auto closed =
        p.ask("translate", "await window.__voxquill.invoke('translate_close_window'); return true;");
    if (!closed || *closed != true) {
      fault = "translate_close_window failed";
      break;
    }
    std::this_thread::sleep_for(1s);
    stretches["hidden_window"] = quiet("hidden_window", SILENCE);
    for (const auto& [name, cpu] : stretches) {
      figures[name + "_pct"] = cpu.web;
      figures["program_" + name + "_pct"] = cpu.program;
    }
    double most = 0;
    for (const auto& [minute, mb] : rss)
      if (minute >= 2) most = std::max(most, mb);
    figures["rss_m2_mb"] = rss.at(2);
    figures["rss_last_mb"] = rss.at(MINUTES);
    figures["rss_growth_mb"] = most - rss.at(2);
    figures["flat_ratio"] =
        figures.at("speech_m" + std::to_string(MINUTES) + "_pct") / figures.at("speech_m2_pct");
    figures["web_processes"] = static_cast<double>(web.size());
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
BENCHMARK(BM_WebTranslateLongSession_Xvfb)
    ->ArgName("before")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
