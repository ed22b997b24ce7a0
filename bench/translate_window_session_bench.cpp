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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "png_file.hpp"
#include "x_capture.hpp"
// Last: it brings Xlib, whose macros break the headers above.
#include "driven_program.hpp"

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
  const std::string bin = program_of_run(state);
  if (bin.empty()) return;
  const std::string run = state.range(0) ? "before" : "this";
  // VOXQUILL_BENCH_SESSION_MINUTES shortens the session for a look while working on the window (at least 2).
  const char* minutes_env = std::getenv("VOXQUILL_BENCH_SESSION_MINUTES");
  const int MINUTES = minutes_env ? std::max(2, std::atoi(minutes_env)) : DEFAULT_MINUTES;
  TestHttpServer server;
  server.on_each("POST", "/v1/chat/completions", chat_api());
  std::string fault;
  std::map<std::string, double> figures;
  for (auto _ : state) {
    DrivenProgram p(bin, server);
    if (fault = p.ready_with_main_hidden(); !fault.empty()) break;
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
    if (fault = p.open_translation_window(); !fault.empty()) break;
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
