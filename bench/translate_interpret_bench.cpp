// Interpretation's latency from a sound to its first translated row, in-process on the real roles (run-bench
// runs inside the private PulseAudio server of support/with_pulseaudio.sh), no windows. paplay plays 10
// utterances of the tiny streaming tone model (low, high, low, high: "hihi", 2 s) 3 s apart into `speakers`.
//
// R: the session loop in interpretation mode (system audio, the streaming recognition thread on the tone
// model as zipformer with the tiny punctuation model, the passes, the local HTTP server as the chat API)
// from the sound's onset to the first update that carries a translation, minus the thread's `feed` calls
// and the translation requests (request to the reply's end) in between.
// B: a bare loop on its own monitor stream (20 ms blocks, the same conversion to 16 kHz, the same recognizer)
// from the onset to the first text it posts, minus its `feed` calls; B-row: to its first text that a row
// would show (`has_meaningful_content`: a single letter is not).
// The onset is the first loud 10 ms block of a third, bare monitor stream of the player. VQ_BENCH_LINES=1
// prints every debug line of the run with its time since the start.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/shell/native_bridge.hpp"
#include "base/http/server_addresses.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/audio.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/stream_session.hpp"
#include "test_http_server.hpp"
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

constexpr int UTTERANCES = 10;
constexpr uint32_t RATE = 48000;

struct Span {
  Clock::time_point begin, end;
};

// What the timed parts note, under one lock.
struct Notes {
  std::mutex mu;
  std::vector<Clock::time_point> onsets;
  std::vector<Clock::time_point> translated;  // updates that carry a translation
  std::vector<Clock::time_point> bare_posts;  // the bare loop's first text of each utterance
  std::vector<Clock::time_point> bare_rows;   // its first text that a row would show (meaningful)
  std::vector<Span> feeds;                    // the thread's feed calls
  std::vector<Span> bare_feeds;
  std::vector<Span> model;         // translation requests
  std::vector<std::string> lines;  // debug lines, "[+<ms since start>] <line>"
  Clock::time_point start = Clock::now();

  void line(std::string_view text) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::lock_guard lock(mu);
    lines.push_back("[+" + std::to_string(ms) + "] " + std::string(text));
  }

  void add(std::vector<Span>& to, Span s) {
    std::lock_guard lock(mu);
    to.push_back(s);
  }
  void add(std::vector<Clock::time_point>& to, Clock::time_point t) {
    std::lock_guard lock(mu);
    to.push_back(t);
  }
};

// A bare record stream of the speakers' monitor, 48 kHz mono float.
struct MonitorStream {
  pa_simple* s = nullptr;
  MonitorStream() {
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, RATE, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), 480 * 4};
    int err = 0;
    s = pa_simple_new(nullptr, "vq-bench", PA_STREAM_RECORD, "speakers.monitor", "monitor", &format, nullptr,
                      &attr, &err);
  }
  ~MonitorStream() {
    if (s) pa_simple_free(s);
  }
  MonitorStream(const MonitorStream&) = delete;
  MonitorStream& operator=(const MonitorStream&) = delete;
  bool read(std::vector<float>& block) {
    int err = 0;
    return pa_simple_read(s, block.data(), block.size() * sizeof(float), &err) >= 0;
  }
};

double mean_abs(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += std::abs(x);
  return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// A stream that notes the time of each feed.
class TimedStream final : public translate::RecognizerStream {
 public:
  TimedStream(std::unique_ptr<translate::RecognizerStream> inner, Notes& notes)
      : inner_(std::move(inner)), notes_(notes) {}
  std::string feed(std::span<const int16_t> pcm16) override {
    const auto t0 = Clock::now();
    std::string out = inner_->feed(pcm16);
    notes_.add(notes_.feeds, Span{t0, Clock::now()});
    return out;
  }
  void renew(std::string_view hint) override { inner_->renew(hint); }
  std::string finalize() override { return inner_->finalize(); }
  bool cased() const override { return inner_->cased(); }

 private:
  std::unique_ptr<translate::RecognizerStream> inner_;
  Notes& notes_;
};

double covered_ms(const std::vector<Span>& spans, Clock::time_point from, Clock::time_point to) {
  double ms = 0;
  for (const auto& s : spans) {
    const auto b = std::max(s.begin, from);
    const auto e = std::min(s.end, to);
    if (e > b) ms += std::chrono::duration<double, std::milli>(e - b).count();
  }
  return ms;
}

void BM_InterpretFirstTranslation(benchmark::State& state) {
  static const bool installed = [] {
    const bool ok = platform::install(platform::make_linux_platform());
    shell::install_native_bridge();  // the system-audio tap of the bridge
    return ok;
  }();
  (void)installed;
  {
    MonitorStream probe;
    if (!probe.s) {
      state.SkipWithError("no speakers.monitor (run inside with_pulseaudio.sh)");
      return;
    }
  }
  const fs::path home = bench_tone::tone_home("vq-interpret-bench");
  const fs::path wav = home / "utterances.wav";
  if (!bench_tone::write_utterances(wav, UTTERANCES, "3")) {
    state.SkipWithError("sox failed");
    return;
  }
  bench_tone::ChatApi chat;

  for (auto _ : state) {
    Notes notes;
    bench_tone::ToneSpeech tone(home);
    const local_stt::SpeechEnv& speech = tone.speech;
    runtime::SerialQueue holds{"holds", runtime::real_clock()};

    translate::EmitEnv emit;
    emit.holds = &holds;
    emit.dbg = [&](std::string_view line) { notes.line(line); };
    emit.speak = [&](const app::AppHandle*, const translate::TranslateUpdate& u) {
      if (!u.translated.empty()) notes.add(notes.translated, Clock::now());
      notes.line("UPDATE id=" + std::to_string(u.id) + " source=" + u.source + " translated=" + u.translated);
    };
    translate::install_emit_env_for_tests(std::move(emit));
    bench_tone::start_session(true);
    const translate::RequestEnv requests = bench_tone::chat_requests();
    translate::PassEnv passes = translate::pass_env();
    passes.spawn = [](std::function<void()> job) { std::thread(std::move(job)).detach(); };
    passes.decode = [](settings::SttProvider, std::vector<int16_t>) -> vq::Result<std::string> {
      return vq::fail("not decoded here");
    };
    passes.skip_same_language = [] { return false; };
    passes.dbg = [&](std::string_view line) { notes.line(line); };
    passes.translation.translate_text_streaming =
        [&](std::string_view text, std::string_view pair,
            translate::OnPartial on_partial) -> vq::Result<translate::Translated> {
      const auto t0 = Clock::now();
      auto r = bench_tone::chat_translation(text, pair, std::move(on_partial), requests);
      notes.add(notes.model, Span{t0, Clock::now()});
      if (!r) notes.line("diag model error " + r.error().message());
      return r;
    };

    std::vector<std::thread> streams;
    translate::LoopEnv env;
    env.dbg = [&](std::string_view line) { notes.line(line); };
    env.spawn = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    env.settings = bench_tone::tone_segment_settings;
    env.role = bench_tone::same_role;
    env.passes = passes;
    env.streaming = [&](translate::StreamingStart start) {
      translate::StreamingEnv s = bench_tone::tone_streaming_env(
          speech, passes, [&](std::string_view line) { notes.line(line); },
          [&](std::string_view line) { notes.line("diag " + std::string(line)); },
          [&](std::unique_ptr<translate::RecognizerStream> stream) {
            return std::unique_ptr<translate::RecognizerStream>(
                std::make_unique<TimedStream>(std::move(stream), notes));
          });
      streams.emplace_back([start = std::move(start), s = std::move(s)]() mutable {
        translate::run_streaming_thread(std::move(start), std::move(s));
      });
    };
    translate::install_loop_env_for_tests(std::move(env));
    const translate::LoopEnv filled = translate::loop_env();
    translate::reset_loop_env_for_tests();

    std::atomic<bool> done{false};
    // The onset: the first loud 10 ms block after at least a second of quiet.
    std::thread onset([&] {
      MonitorStream m;
      std::vector<float> block(480);
      int quiet = 100;
      while (!done.load() && m.read(block)) {
        const auto now = Clock::now();
        if (mean_abs(block) > 0.01) {
          if (quiet >= 100) {
            notes.add(notes.onsets, now);
            notes.line("ONSET");
          }
          quiet = 0;
        } else {
          ++quiet;
        }
      }
    });
    // The bare loop: its own monitor stream, the same conversion and recognizer; a text posted once per
    // utterance, the stream renewed after a second of quiet.
    std::thread bare([&] {
      MonitorStream m;
      auto stream = local_stt::start_endpoint_stream(speech, local_stt::Engine::Zipformer, "detect");
      if (!stream) return;
      std::vector<float> block(960);
      int quiet = 0;
      bool posted = false;
      bool row = false;
      while (!done.load() && m.read(block)) {
        const bool loud = mean_abs(block) > 0.01;
        quiet = loud ? 0 : quiet + 1;
        auto pcm = audio::resample_to_16k_and_pcm16(block, RATE);
        const auto t0 = Clock::now();
        const std::string text = local_stt::feed(*stream, pcm);
        notes.add(notes.bare_feeds, Span{t0, Clock::now()});
        if (!posted && !text.empty()) {
          posted = true;
          notes.add(notes.bare_posts, Clock::now());
          notes.line("BARE-TEXT " + text);
        }
        if (!row && translate::has_meaningful_content(text)) {
          row = true;
          notes.add(notes.bare_rows, Clock::now());
          notes.line("BARE-ROW " + text);
        }
        if (posted && quiet >= 50) {
          local_stt::renew(*stream, "detect");
          posted = false;
          row = false;
        }
      }
    });

    translate::SessionRun run;
    run.stop = std::make_shared<std::atomic<bool>>(false);
    std::thread loop([&] { translate::translate_loop(nullptr, nullptr, run, filled); });
    std::this_thread::sleep_for(1500ms);
    (void)std::system(("paplay '" + wav.string() + "'").c_str());
    std::this_thread::sleep_for(1000ms);
    run.stop->store(true);
    loop.join();
    for (auto& t : streams) t.join();
    std::this_thread::sleep_for(300ms);  // the last passes and the meter end on the stop
    done.store(true);
    onset.join();
    bare.join();
    (void)translate::CURRENT_SESSION.take();
    translate::reset_emit_env_for_tests();
    translate::INTERPRET = false;

    // Each onset with the first translated update and the first bare text before the next onset.
    std::vector<double> r, b, b_row;
    std::lock_guard lock(notes.mu);
    for (size_t i = 0; i < notes.onsets.size(); ++i) {
      const auto from = notes.onsets[i];
      const auto until = i + 1 < notes.onsets.size() ? notes.onsets[i + 1] : Clock::time_point::max();
      const auto first = [&](const std::vector<Clock::time_point>& v) {
        auto it = std::find_if(v.begin(), v.end(), [&](auto t) { return t > from && t < until; });
        return it == v.end() ? std::optional<Clock::time_point>() : std::optional(*it);
      };
      const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
      if (auto t = first(notes.translated)) {
        const double feed = covered_ms(notes.feeds, from, *t);
        const double model = covered_ms(notes.model, from, *t);
        r.push_back(ms(*t - from) - feed - model);
        std::fprintf(stderr, "R %zu: %.1f ms (raw %.1f, feed %.1f, model %.1f)\n", i, r.back(), ms(*t - from),
                     feed, model);
      }
      if (auto t = first(notes.bare_posts)) {
        const double feed = covered_ms(notes.bare_feeds, from, *t);
        b.push_back(ms(*t - from) - feed);
        std::fprintf(stderr, "B %zu: %.1f ms (raw %.1f, feed %.1f)\n", i, b.back(), ms(*t - from), feed);
      }
      if (auto t = first(notes.bare_rows)) {
        const double feed = covered_ms(notes.bare_feeds, from, *t);
        b_row.push_back(ms(*t - from) - feed);
        std::fprintf(stderr, "B-row %zu: %.1f ms (raw %.1f, feed %.1f)\n", i, b_row.back(), ms(*t - from),
                     feed);
      }
    }
    for (const auto& line : notes.lines)
      if (std::getenv("VQ_BENCH_LINES") || line.find("] diag") != std::string::npos)
        std::fprintf(stderr, "%s\n", line.c_str());
    const auto pct = [](std::vector<double> v, double p) {
      if (v.empty()) return -1.0;
      std::sort(v.begin(), v.end());
      return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
    };
    state.counters["onsets"] = static_cast<double>(notes.onsets.size());
    state.counters["R_n"] = static_cast<double>(r.size());
    state.counters["B_n"] = static_cast<double>(b.size());
    state.counters["R_p50_ms"] = pct(r, 0.5);
    state.counters["R_p95_ms"] = pct(r, 0.95);
    state.counters["B_p50_ms"] = pct(b, 0.5);
    state.counters["B_p95_ms"] = pct(b, 0.95);
    state.counters["Brow_p50_ms"] = pct(b_row, 0.5);
    state.counters["Brow_p95_ms"] = pct(b_row, 0.95);
    state.counters["R_minus_B_p50_ms"] = pct(r, 0.5) - pct(b, 0.5);
    state.counters["R_minus_B_p95_ms"] = pct(r, 0.95) - pct(b, 0.95);
  }
  fs::remove_all(home);
}
BENCHMARK(BM_InterpretFirstTranslation)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
