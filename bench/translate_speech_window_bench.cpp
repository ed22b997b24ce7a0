// A live-translation session of the real program on the real path, minutes long (run-bench's X step, whose
// private sound server has `mic_feed`): the program of driven_program.hpp with its translation window, the
// translate key (XTest), and paplay playing the tiny streaming tone model's utterances ("hihi", 2 s each, 0.3
// s apart) into `mic_feed`, whose monitor is the default microphone (interpretation off, so that the session
// captures the microphone and speaks no translation); the program's capture, its streaming
// recognition on the tone model, its confirm, retire and finalize passes, and the local HTTP server as the
// chat API, every update reaching the window as a user's do.
//
// The session: 20 s idle before the translate key, 30 s of the session's silence before any row, the speech
// (VOXQUILL_BENCH_SPEECH_MINUTES, default 20), 30 s of silence after it with the window open, then the key
// again (the session ends, its card closes the window) and 30 s later the figures after the session.
//
// Figures, for the program's process (`program_`) and its web processes together (`web_`): resident and
// anonymous memory (MB, /proc/<pid>/status) at the end of every speech minute (`_m<minute>_rss_mb`,
// `_anon_mb`; every minute on standard error, minutes 1, 5, 10, 15 and the last in the table) and after the
// session (`_after_`); the growth from minute 5 to the last (`_growth_m5_anon_mb`, `_growth_m5_rss_mb`) and
// after the session against minute 1 (`_after_vs_m1_anon_mb`); the CPU of every speech minute and of each
// silence (% of one core, from user and system time); in both silences the frames the windows drew on the X
// server (the Damage extension: `frames_<silence>_per_s`, the translation window's, the largest one drawn;
// `other_frames_<silence>` every other window's), and the web process's cost after the rows against before
// the first (`web_silence_ratio`); `rows` drawn and `running_animations` at the end of the silence after.
// Each silence's CPU per thread (summed by thread name) goes to standard error, so that the capture's own
// share can be told from the rest.
//
// before:1 runs the build that VOXQUILL_BENCH_TRANSLATE_BEFORE names the same way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "png_file.hpp"
#include "tone_speech.hpp"
#include "x_capture.hpp"
// Last: they bring Xlib, whose macros break the headers above.
#include "driven_program.hpp"
#include "x_frames.hpp"

namespace {

using namespace bench_translate;

constexpr int DEFAULT_MINUTES = 20;
constexpr auto IDLE = 20s;
constexpr auto SILENCE = 30s;
constexpr auto LAST_PASSES = 10s;
constexpr auto AFTER_SESSION = 30s;

struct Memory {
  double program_rss = 0, program_anon = 0, web_rss = 0, web_anon = 0;
};

Memory memory(pid_t program, const std::vector<pid_t>& web) {
  Memory m{status_mb(program, "VmRSS"), status_mb(program, "RssAnon"), 0, 0};
  for (pid_t w : web) {
    m.web_rss += status_mb(w, "VmRSS");
    m.web_anon += status_mb(w, "RssAnon");
  }
  return m;
}

// The user and system ticks of every thread of `pid`, by thread id, with the thread's name.
struct ThreadTicks {
  std::string name;
  long long ticks = 0;
};
std::map<pid_t, ThreadTicks> thread_ticks(pid_t pid) {
  std::map<pid_t, ThreadTicks> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const pid_t tid = std::atoi(e.path().filename().c_str());
    const long long ticks = stat_ticks(e.path() / "stat");
    if (ticks < 0) continue;
    // The main thread by its role, as the others have names of their own.
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    out[tid] = ThreadTicks{tid == pid ? "(main)" : name, ticks};
  }
  return out;
}

// CPU by thread name over a stretch, for one process: percent of one core, largest first.
class ThreadStretch {
 public:
  explicit ThreadStretch(pid_t pid)
      : pid_(pid), t0_(std::chrono::steady_clock::now()), start_(thread_ticks(pid)) {}
  std::vector<std::pair<std::string, double>> end() const {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count();
    const double per_tick = 100.0 / static_cast<double>(sysconf(_SC_CLK_TCK)) / secs;
    std::map<std::string, double> by_name;
    for (const auto& [tid, t] : thread_ticks(pid_)) {
      auto before = start_.find(tid);
      by_name[t.name] +=
          static_cast<double>(t.ticks - (before == start_.end() ? 0 : before->second.ticks)) * per_tick;
    }
    std::vector<std::pair<std::string, double>> out(by_name.begin(), by_name.end());
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
  }

 private:
  pid_t pid_;
  std::chrono::steady_clock::time_point t0_;
  std::map<pid_t, ThreadTicks> start_;
};

// The rows drawn, and what still animates (running CSS animations and transitions).
constexpr const char* PAGE_REPORT =
    "return {rows: document.querySelectorAll('.seg-row').length, "
    "running: document.getAnimations().filter((a) => a.playState === 'running').length};";

void BM_WebTranslateSpeech_Xvfb(benchmark::State& state) {
  const std::string bin = program_of_run(state);
  if (bin.empty()) return;
  const std::string run = state.range(0) ? "before" : "this";
  // VOXQUILL_BENCH_APPEARANCE: the program's theme ("light", "dark"; the system's by default), for the
  // picture of the window in the silence after the speech.
  const std::string appearance =
      std::getenv("VOXQUILL_BENCH_APPEARANCE") ? std::getenv("VOXQUILL_BENCH_APPEARANCE") : "system";
  const char* minutes_env = std::getenv("VOXQUILL_BENCH_SPEECH_MINUTES");
  const int MINUTES = minutes_env ? std::max(1, std::atoi(minutes_env)) : DEFAULT_MINUTES;
  const fs::path scratch = bench_tone::tone_home("vq-speech-window-bench");
  // One minute of speech: 26 utterances of 2 s, 0.3 s apart. VOXQUILL_BENCH_SPEECH_GAP (seconds) and
  // VOXQUILL_BENCH_SPEECH_UTTERANCES change that "minute": with gaps longer than the 1.5 s pause that closes
  // a segment, every utterance is a row of its own (16 utterances 1.8 s apart: 16 rows in 61 s).
  const char* gap_env = std::getenv("VOXQUILL_BENCH_SPEECH_GAP");
  const char* count_env = std::getenv("VOXQUILL_BENCH_SPEECH_UTTERANCES");
  const std::string gap = gap_env ? gap_env : "0.3";
  const int utterances = count_env ? std::max(1, std::atoi(count_env)) : 26;
  const fs::path wav = scratch / "minute.wav";
  if (!bench_tone::write_utterances(wav, utterances, gap)) {
    state.SkipWithError("sox failed");
    return;
  }
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  std::string fault;
  std::map<std::string, double> figures;
  for (auto _ : state) {
    // The microphone: without interpretation the session captures it, and speaks no translation.
    DrivenProgram p(bin, server, [&](settings::UserSettings& s) {
      s.translate.interpret = false;
      s.general.appearance = appearance;
    });
    if (fault = p.ready_with_main_hidden(); !fault.empty()) break;
    std::vector<pid_t> web = web_processes(p.pid());
    if (web.empty()) {
      fault = "the program's web process was not found in /proc";
      break;
    }
    std::this_thread::sleep_for(2s);
    const auto quiet = [&](const std::string& name, std::chrono::milliseconds length, bool frames) {
      std::optional<bench_frames::XFrameCounter> counter;
      if (frames) counter.emplace();
      ThreadStretch program_threads(p.pid());
      ThreadStretch web_threads(web.front());
      Stretch s(p.pid(), web);
      std::this_thread::sleep_for(length);
      const Cpu cpu = s.end(name);
      figures["web_" + name + "_pct"] = cpu.web;
      figures["program_" + name + "_pct"] = cpu.program;
      for (const auto& [who, threads] :
           {std::pair{"program", program_threads.end()}, {"web", web_threads.end()}})
        for (std::size_t i = 0; i < threads.size() && i < 10; ++i)
          if (threads[i].second > 0)
            std::fprintf(stderr, "thread %s %s %s %.2f %%\n", name.c_str(), who, threads[i].first.c_str(),
                         threads[i].second);
      if (!counter) return;
      const auto windows = counter->stop();
      const double secs = std::chrono::duration<double>(length).count();
      double others = 0;
      for (std::size_t i = 0; i < windows.size(); ++i) {
        std::fprintf(stderr, "frames %s window %dx%d %d\n", name.c_str(), windows[i].width, windows[i].height,
                     windows[i].frames);
        if (i > 0) others += windows[i].frames;
      }
      figures["frames_" + name + "_per_s"] = windows.empty() ? -1 : windows.front().frames / secs;
      figures["other_frames_" + name] = others;
    };
    quiet("idle_before_session", IDLE, false);
    if (fault = p.open_translation_window(); !fault.empty()) break;
    web = web_processes(p.pid());
    quiet("silence_before", SILENCE, true);
    std::map<int, Memory> minutes;
    const std::string play = "paplay --device=mic_feed '" + wav.string() + "'";
    for (int m = 1; m <= MINUTES; ++m) {
      Stretch s(p.pid(), web);
      if (std::system(play.c_str()) != 0) {
        fault = "paplay failed";
        break;
      }
      const Cpu cpu = s.end("speech_m" + std::to_string(m));
      minutes[m] = memory(p.pid(), web);
      const Memory& mm = minutes[m];
      const std::string log = testing_support::read_file(p.data() / "translate-debug.log");
      std::size_t segments = 0;
      for (auto at = log.find("FINALIZE-START"); at != std::string::npos;
           at = log.find("FINALIZE-START", at + 1))
        ++segments;
      std::fprintf(stderr,
                   "minute %d: program rss %.1f anon %.1f cpu %.1f %%; web rss %.1f anon %.1f cpu %.1f %%; "
                   "%zu segments\n",
                   m, mm.program_rss, mm.program_anon, cpu.program, mm.web_rss, mm.web_anon, cpu.web,
                   segments);
      const std::string k = "_m" + std::to_string(m) + "_";
      figures["program" + k + "rss_mb"] = mm.program_rss;
      figures["program" + k + "anon_mb"] = mm.program_anon;
      figures["program" + k + "cpu_pct"] = cpu.program;
      figures["web" + k + "rss_mb"] = mm.web_rss;
      figures["web" + k + "anon_mb"] = mm.web_anon;
      figures["web" + k + "cpu_pct"] = cpu.web;
      figures["segments"] = static_cast<double>(segments);
    }
    if (!fault.empty()) break;
    std::this_thread::sleep_for(LAST_PASSES);
    quiet("silence_after", SILENCE, true);
    // The screen (the window is placed on it), as translate-speech-<run>-<appearance>.png among the captures.
    if (auto shot = testing_support::capture_screen({0, 0, 1280, 800}))
      (void)testing_support::write_png_rgba(
          testing_support::capture_dir() / ("translate-speech-" + run + "-" + appearance + ".png"), *shot);
    auto report = p.ask("translate", PAGE_REPORT);
    figures["rows"] = report && (*report)["rows"].is_number() ? (*report)["rows"].get<double>() : -1;
    figures["running_animations"] =
        report && (*report)["running"].is_number() ? (*report)["running"].get<double>() : -1;
    figures["web_silence_ratio"] = figures["web_silence_after_pct"] / figures["web_silence_before_pct"];
    // The key again: the session ends, its card closes the window by itself.
    p.tap();
    std::this_thread::sleep_for(AFTER_SESSION);
    const Memory after = memory(p.pid(), web);
    figures["program_after_rss_mb"] = after.program_rss;
    figures["program_after_anon_mb"] = after.program_anon;
    figures["web_after_rss_mb"] = after.web_rss;
    figures["web_after_anon_mb"] = after.web_anon;
    const Memory& first = minutes.at(1);
    const Memory& fifth = minutes.at(std::min(5, MINUTES));
    const Memory& last = minutes.at(MINUTES);
    figures["program_growth_m5_rss_mb"] = last.program_rss - fifth.program_rss;
    figures["program_growth_m5_anon_mb"] = last.program_anon - fifth.program_anon;
    figures["web_growth_m5_rss_mb"] = last.web_rss - fifth.web_rss;
    figures["web_growth_m5_anon_mb"] = last.web_anon - fifth.web_anon;
    figures["program_after_vs_m1_anon_mb"] = after.program_anon - first.program_anon;
    figures["program_after_vs_m1_rss_mb"] = after.program_rss - first.program_rss;
    // The session's debug log beside the captures, to read what the recognizer and the passes did.
    std::error_code ec;
    fs::copy_file(p.data() / "translate-debug.log",
                  testing_support::capture_dir() / ("translate-speech-" + run + ".log"),
                  fs::copy_options::overwrite_existing, ec);
    std::fprintf(stderr, "after: program rss %.1f anon %.1f; web rss %.1f anon %.1f\n", after.program_rss,
                 after.program_anon, after.web_rss, after.web_anon);
  }
  fs::remove_all(scratch);
  if (!fault.empty()) {
    state.SkipWithError(fault.c_str());
    return;
  }
  // Every figure goes to standard error; the table keeps the minutes 1, 5, 10, 15 and the last.
  const std::string last = "_m" + std::to_string(MINUTES) + "_";
  for (const auto& [name, v] : figures) {
    std::fprintf(stderr, "%s %.2f\n", name.c_str(), v);
    bool shown = true;
    const auto minute = name.find("_m");
    if (minute != std::string::npos && std::isdigit(static_cast<unsigned char>(name[minute + 2]))) {
      shown = false;
      for (const std::string m : {"_m1_", "_m5_", "_m10_", "_m15_"})
        shown = shown || name.find(m) != std::string::npos;
      shown = shown || name.find(last) != std::string::npos;
    }
    if (shown) state.counters[name] = v;
  }
}
BENCHMARK(BM_WebTranslateSpeech_Xvfb)
    ->ArgName("before")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
