// The program of translate_program.hpp driven without WebDriver, so that its views paint as a user's do, and
// what the benchmarks that drive it read of its processes in /proc: CPU time over a stretch, resident and
// anonymous memory, the web processes it started.
#pragma once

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
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
// Last: it brings Xlib, whose macros break the headers above.
#include "translate_program.hpp"

namespace bench_translate {

inline constexpr auto LINE_WAIT = std::chrono::seconds(60);

// User and system time in clock ticks from a stat file of /proc (a process's, all its threads, or one
// thread's), or -1 when it is gone.
inline long long stat_ticks(const fs::path& stat) {
  std::ifstream f(stat);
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

inline long long cpu_ticks(pid_t pid) { return stat_ticks("/proc/" + std::to_string(pid) + "/stat"); }

// A kB field of /proc/<pid>/status ("VmRSS", "RssAnon") in MB, 0 when the process is gone.
inline double status_mb(pid_t pid, const std::string& field) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  return 0;
}

inline double rss_mb(pid_t pid) { return status_mb(pid, "VmRSS"); }

inline std::string proc_text(pid_t pid, const char* what) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/" + what);
  std::string s;
  std::getline(f, s);
  return s;
}

inline pid_t parent_of(pid_t pid) {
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
inline std::vector<pid_t> web_processes(pid_t program) {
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

// The program of a run: this build's, or for before:1 the earlier build that VOXQUILL_BENCH_TRANSLATE_BEFORE
// names (with the same probe commands), for a before and after in one run. Empty, the benchmark skipped,
// when it names none or when there is no private X server (run-bench's X step, with its sound server).
inline std::string program_of_run(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs the private X server and sound server of run-bench's X step");
    return "";
  }
  if (!state.range(0)) return VOXQUILL_BENCH_TRANSLATE_BIN;
  const char* earlier = std::getenv("VOXQUILL_BENCH_TRANSLATE_BEFORE");
  if (!earlier) state.SkipWithError("VOXQUILL_BENCH_TRANSLATE_BEFORE names no program");
  return earlier ? earlier : "";
}

// The speech engine's state, as the main page reads it.
inline constexpr const char* ENGINE_READY =
    "const s = await window.__voxquill.invoke('stt_engine_status', {engine: 'zipformer'}); "
    "return s == null ? null : (s.state === 'ready' ? 'ready' : JSON.stringify(s));";
// Until the page's DOM has not changed in size for one second, then whether the chat layout shows.
inline constexpr const char* SETTLED_CHAT =
    "const frame = () => new Promise((r) => requestAnimationFrame(r)); "
    "let n = -1, since = performance.now(); "
    "while (performance.now() - since < 1000) { await frame(); "
    "const m = document.getElementsByTagName('*').length; if (m !== n) { n = m; since = performance.now(); } "
    "} "
    "return document.querySelector('.tx-root.tx-mode-chat[data-window=\"translate\"]') !== null;";
// The program of translate_program.hpp in a HOME set up the same way, started without WebDriver (so that its
// views paint as a user's do) and driven through the control pipe of probe/translate_emit_commands.cpp: its
// standard output is read line by line on a thread of its own.
class DrivenProgram {
 public:
  DrivenProgram(const std::string& bin, TestHttpServer& server,
                const std::function<void(settings::UserSettings&)>& set = {}) {
    set_up_session_home(home_, set);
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

  // Up as a user's session begins from the key: the main page loaded, the speech engine ready, the key tap
  // made, and the main window closed, as it often is while a session runs from the key or the tray. Empty,
  // or what failed.
  std::string ready_with_main_hidden() {
    if (!ok() || !line("loaded main")) return "the program did not start or its main page never loaded";
    const bool engine = testing_support::eventually(
        [&] {
          auto r = ask("main", ENGINE_READY);
          return r && *r == "ready";
        },
        std::chrono::seconds(30));
    const bool tapped = testing_support::eventually(
        [&] {
          return testing_support::read_file(data() / "translate-debug.log").find("TAP created") !=
                 std::string::npos;
        },
        std::chrono::seconds(15));
    if (!engine || !tapped)
      return std::string("the speech engine or the key tap never got ready (engine ") +
             (engine ? "ready" : "not ready") + ", tap " + (tapped ? "made" : "not made") +
             "; the program said: " + said() + ")";
    auto hidden = ask("main", "await window.__voxquill.invoke('hide_main_window'); return true;");
    if (!hidden || *hidden != true) return "hide_main_window failed";
    return "";
  }
  // The translate key, until the translation window's page has settled in the chat layout. Empty, or what
  // failed.
  std::string open_translation_window() {
    tap();
    const bool shown = line("loaded translate") && testing_support::eventually(
                                                       [&] {
                                                         auto settled = ask("translate", SETTLED_CHAT);
                                                         return settled && *settled == true;
                                                       },
                                                       std::chrono::seconds(15));
    return shown ? "" : "the translate key showed no translation window in the chat layout";
  }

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

}  // namespace bench_translate
