// A live-translation session's memory over minutes of continuous speech, in-process on the real path
// (run-bench runs inside the private PulseAudio server of support/with_pulseaudio.sh), no windows: paplay
// plays the tiny streaming tone model's utterances ("hihi", 2 s) back to back, 0.3 s apart, into `mic_feed`,
// whose monitor is the default microphone; the session loop captures it, the streaming recognition thread
// hears it with the tone model as zipformer, the confirm, retire and finalize passes run on the blocking pool
// as in the program, each re-decode a fresh endpoint stream of the same model over the pass's whole audio,
// and the local HTTP server answers as the chat API.
//
// Reported per minute of speech (counters `m<minute>_…`): the process's resident and anonymous memory (MB,
// from /proc/self/status), the allocator's arena bytes in use and free (mallinfo2) and its mmapped bytes, the
// CPU time of the process (% of one core, getrusage) and the confirm rounds run; then 20 s after the session
// ended
// (`after_…`). Speech minutes: VOXQUILL_BENCH_SPEECH_MINUTES (default 8).
//
// VOXQUILL_BENCH_MEMORY_VARIANT picks what the process does with freed memory, one variant per process, as
// the allocator's settings hold from the start:
//   program (default)     as the program does: the platform's allocator limits from the start
//                         (`platform::bound_allocator`), and the finalize passes and the session's end give
//                         freed memory back (`PassEnv::give_back`, malloc_trim);
//   given-back            only the giving back, no limits;
//   kept                  nothing is given back, no limits;
//   old-rounds            nothing is given back, and each decode first makes the allocations a round made
//                         before it converted only the new samples (a copy of the segment at 48 kHz and its
//                         32-bit conversion, freed on the same pool thread);
//   mmap-threshold        nothing is given back; the allocator's mmap threshold is fixed at 256 KiB at start;
//   arena-max-2           nothing is given back; at most two allocator arenas.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "tone_speech.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/loop_testing.hpp"
#include "translation/translate/requests.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/streaming.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// kB fields of /proc/self/status, in MB.
double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1024.0;
  return -1;
}

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_TranslateSpeechMemory(benchmark::State& state) {
  const std::string variant =
      std::getenv("VOXQUILL_BENCH_MEMORY_VARIANT") ? std::getenv("VOXQUILL_BENCH_MEMORY_VARIANT") : "program";
  if (variant == "mmap-threshold") mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (variant == "arena-max-2") mallopt(M_ARENA_MAX, 2);
  static const bool installed = platform::install(platform::make_linux_platform());
  (void)installed;
  if (variant == "program") platform::bound_allocator();
  const int minutes = std::getenv("VOXQUILL_BENCH_SPEECH_MINUTES")
                          ? std::max(1, std::atoi(std::getenv("VOXQUILL_BENCH_SPEECH_MINUTES")))
                          : 8;
  const auto audio_env = audio::process_env();
  if (!audio_env || !audio_env->input->default_device()) {
    state.SkipWithError("no sound server with a default source (run inside with_pulseaudio.sh)");
    return;
  }
  const fs::path home = bench_tone::tone_home("vq-memory-bench");
  // One minute of speech: 26 utterances of 2 s, 0.3 s apart.
  const fs::path wav = home / "minute.wav";
  if (!bench_tone::write_utterances(wav, 26, "0.3")) {
    state.SkipWithError("sox failed");
    return;
  }
  bench_tone::ChatApi chat;

  for (auto _ : state) {
    std::atomic<int> rounds{0};
    std::atomic<int> segments{0};
    bench_tone::ToneSpeech tone(home);
    const local_stt::SpeechEnv& speech = tone.speech;
    runtime::SerialQueue holds{"holds", runtime::real_clock()};
    const auto note = [&](std::string_view line) {
      if (line.rfind("CONFIRM-RUN", 0) == 0) ++rounds;
      if (line.rfind("FINALIZE-START", 0) == 0) ++segments;
    };

    translate::EmitEnv emit;
    emit.holds = &holds;
    emit.dbg = note;
    emit.speak = [](const app::AppHandle*, const translate::TranslateUpdate&) {};
    translate::install_emit_env_for_tests(std::move(emit));
    bench_tone::start_session(false);
    const translate::RequestEnv requests = bench_tone::chat_requests();
    translate::PassEnv passes = translate::pass_env();
    if (variant != "program" && variant != "given-back") passes.give_back = nullptr;
    const bool old_rounds = variant == "old-rounds";
    passes.decode = [&speech, old_rounds](settings::SttProvider,
                                          std::vector<int16_t> pcm) -> vq::Result<std::string> {
      if (old_rounds) {
        std::vector<float> copy(pcm.size() * 3, 0.25f);  // the segment at 48 kHz
        std::vector<float> converted(pcm.size(), copy[0]);
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(converted.data());
      }
      auto s = local_stt::start_endpoint_stream(speech, local_stt::Engine::Zipformer, "detect");
      if (!s) return vq::fail(s.error());
      (void)local_stt::feed(*s, pcm);
      return local_stt::finalize(std::move(*s));
    };
    passes.skip_same_language = [] { return false; };
    passes.dbg = note;
    passes.translation.translate_text_streaming = [&](std::string_view text, std::string_view pair,
                                                      translate::OnPartial on_partial) {
      return bench_tone::chat_translation(text, pair, std::move(on_partial), requests);
    };
    passes.translation.translate_text = [&](std::string_view text, std::string_view pair) {
      return bench_tone::chat_translation(text, pair, nullptr, requests);
    };

    std::vector<std::thread> streams;
    translate::LoopEnv env;
    env.dbg = note;
    env.settings = bench_tone::tone_segment_settings;
    env.role = bench_tone::same_role;
    env.passes = passes;
    env.streaming = [&](translate::StreamingStart start) {
      translate::StreamingEnv s = bench_tone::tone_streaming_env(
          speech, passes, note,
          [](std::string_view line) { std::fprintf(stderr, "diag %.*s\n", int(line.size()), line.data()); });
      streams.emplace_back([start = std::move(start), s = std::move(s)]() mutable {
        translate::run_streaming_thread(std::move(start), std::move(s));
      });
    };
    translate::install_loop_env_for_tests(std::move(env));
    const translate::LoopEnv filled = translate::loop_env();
    translate::reset_loop_env_for_tests();

    translate::SessionRun run;
    run.stop = std::make_shared<std::atomic<bool>>(false);
    const double mb_start = status_mb("VmRSS");
    std::thread loop([&] { translate::translate_loop(nullptr, nullptr, run, filled); });
    std::this_thread::sleep_for(1500ms);
    for (int m = 1; m <= minutes; ++m) {
      const double cpu0 = cpu_seconds();
      const auto t0 = Clock::now();
      const int rounds0 = rounds.load();
      (void)std::system(("paplay --device=mic_feed '" + wav.string() + "'").c_str());
      const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
      const struct mallinfo2 mi = mallinfo2();
      const std::string p = "m" + std::to_string(m) + "_";
      state.counters[p + "rss_mb"] = status_mb("VmRSS");
      state.counters[p + "anon_mb"] = status_mb("RssAnon");
      state.counters[p + "heap_used_mb"] = static_cast<double>(mi.uordblks) / 1048576.0;
      state.counters[p + "heap_free_mb"] = static_cast<double>(mi.fordblks) / 1048576.0;
      state.counters[p + "mmapped_mb"] = static_cast<double>(mi.hblkhd) / 1048576.0;
      state.counters[p + "cpu_pct"] = 100.0 * (cpu_seconds() - cpu0) / wall;
      state.counters[p + "rounds"] = rounds.load() - rounds0;
      std::fprintf(
          stderr,
          "minute %d: rss %.1f anon %.1f heap used %.1f free %.1f mmapped %.1f cpu %.1f %% rounds %d\n", m,
          status_mb("VmRSS"), status_mb("RssAnon"), static_cast<double>(mi.uordblks) / 1048576.0,
          static_cast<double>(mi.fordblks) / 1048576.0, static_cast<double>(mi.hblkhd) / 1048576.0,
          100.0 * (cpu_seconds() - cpu0) / wall, rounds.load() - rounds0);
    }
    run.stop->store(true);
    loop.join();
    for (auto& t : streams) t.join();
    std::this_thread::sleep_for(20s);  // the last passes end, the session's end gives back
    const struct mallinfo2 mi = mallinfo2();
    state.counters["start_rss_mb"] = mb_start;
    state.counters["after_rss_mb"] = status_mb("VmRSS");
    state.counters["after_anon_mb"] = status_mb("RssAnon");
    state.counters["after_heap_free_mb"] = static_cast<double>(mi.fordblks) / 1048576.0;
    state.counters["rounds"] = rounds.load();
    state.counters["segments"] = segments.load();
    std::fprintf(stderr, "after: rss %.1f anon %.1f heap free %.1f; %d rounds, %d segments\n",
                 status_mb("VmRSS"), status_mb("RssAnon"), static_cast<double>(mi.fordblks) / 1048576.0,
                 rounds.load(), segments.load());
    (void)translate::CURRENT_SESSION.take();
    translate::reset_emit_env_for_tests();
  }
  fs::remove_all(home);
}
BENCHMARK(BM_TranslateSpeechMemory)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
