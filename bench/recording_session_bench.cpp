// The recording session on a real sound server (run-bench runs inside support/with_pulseaudio.sh) with the
// tiny streaming tone model in the real sherpa-onnx library previewing the dictation ("same" role), tones
// played into the virtual microphone by paplay. Three figures, each within one run:
// - BM_RecordingStopToProcessing: from the stop flag to the `voxquill://status` event "processing", minus
//   the preview's finalize decode, against the polls on that path (one chunk period of the microphone plus
//   one 15 ms worker poll); 12 dictations of about 1.5 s, stopped at random moments.
// - BM_RecordingPreviewLatency / BM_RecordingSessionCpu: one dictation of 60 s. Every chunk, from its arrival
//   in the input callback (the capture loop appends it at once) to the `voxquill://transcript-partial`
//   event that first carries it, minus that batch's `feed`, against the 100 ms preview period (p95); and the
//   CPU time of the session's own threads (the session thread, the level meter, the live preview without
//   its `feed` calls) over the 60 s, as a share of one core.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/app/app_handle_testing.hpp"
#include "base/app/events.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "speech/local_stt/registry.hpp"
#include "speech/local_stt/transcribe.hpp"

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double cpu_seconds(clockid_t id) {
  timespec ts{};
  if (clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

clockid_t this_thread_clock() {
  clockid_t id{};
  pthread_getcpuclockid(pthread_self(), &id);
  return id;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The microphone with each delivered buffer noted: when it came and how many frames it held.
class StampedInput final : public platform::AudioInput {
 public:
  struct Arrival {
    Clock::time_point at;
    size_t frames;
  };
  explicit StampedInput(platform::AudioInput& inner) : inner_(inner) {}
  std::optional<platform::InputDevice> default_device() override { return inner_.default_device(); }
  vq::Result<platform::InputConfig> default_config(const platform::InputDevice& d) override {
    return inner_.default_config(d);
  }
  platform::MicAuthorization authorization() override { return inner_.authorization(); }
  std::vector<Arrival> take() {
    std::lock_guard lock(mu_);
    return std::exchange(arrivals_, {});
  }

 protected:
  vq::Result<std::unique_ptr<platform::InputStream>> do_build_stream(const platform::InputDevice& device,
                                                                     const platform::InputConfig& config,
                                                                     platform::InputCallbacks cb) override {
    const uint16_t channels = config.channels;
    auto data = std::move(cb.data);
    cb.data = [this, data = std::move(data), channels](const platform::InputData& d) {
      const size_t n = std::visit([](auto s) { return s.size(); }, d) / channels;
      {
        std::lock_guard lock(mu_);
        arrivals_.push_back({Clock::now(), n});
      }
      data(d);
    };
    return inner_.build_stream(device, config, std::move(cb));
  }

 private:
  platform::AudioInput& inner_;
  std::mutex mu_;
  std::vector<Arrival> arrivals_;
};

// The partial and status events, each with its moment.
class StampedEvents final : public app::EventEmitter {
 public:
  struct Event {
    Clock::time_point at;
    std::string name;
    vq::json::Value payload;
  };
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override {
    if (event != local_stt::TRANSCRIPT_PARTIAL_EVENT && event != state::STATUS_EVENT &&
        event != overlay::MIC_READY_EVENT)
      return {};
    std::lock_guard lock(mu_);
    events_.push_back({Clock::now(), std::string(event), payload});
    return {};
  }
  std::vector<Event> take() {
    std::lock_guard lock(mu_);
    return std::exchange(events_, {});
  }
  bool seen(std::string_view name) {
    std::lock_guard lock(mu_);
    return std::any_of(events_.begin(), events_.end(), [&](const Event& e) { return e.name == name; });
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

// What the live preview's stream did: each feed (its moments, samples, CPU of the calling thread and text)
// and the finalize.
struct StreamLog {
  struct Feed {
    Clock::time_point start, end;
    size_t samples;
    double cpu;
    bool text;
  };
  std::mutex mu;
  std::vector<Feed> feeds;
  double finalize_ms = 0;
  Clock::time_point finalize_start, finalize_end;
  std::optional<clockid_t> thread;

  void reset() {
    std::lock_guard lock(mu);
    feeds.clear();
    finalize_ms = 0;
    thread.reset();
  }
};

class TimedStream final : public dp::PreviewStream {
 public:
  TimedStream(std::unique_ptr<dp::PreviewStream> inner, StreamLog& log)
      : inner_(std::move(inner)), log_(log) {}
  std::string feed(std::span<const int16_t> samples) override {
    const clockid_t me = this_thread_clock();
    const double c0 = cpu_seconds(me);
    const auto t0 = Clock::now();
    std::string text = inner_->feed(samples);
    const auto t1 = Clock::now();
    const double cpu = cpu_seconds(me) - c0;
    std::lock_guard lock(log_.mu);
    log_.thread = me;
    log_.feeds.push_back({t0, t1, samples.size(), cpu, !text.empty()});
    return text;
  }
  std::string finalize() override {
    const auto t0 = Clock::now();
    std::string text = inner_->finalize();
    std::lock_guard lock(log_.mu);
    log_.finalize_start = t0;
    log_.finalize_end = Clock::now();
    log_.finalize_ms = ms_between(t0, log_.finalize_end);
    return text;
  }
  bool cased_vocabulary() const override { return inner_->cased_vocabulary(); }

 private:
  std::unique_ptr<dp::PreviewStream> inner_;
  StreamLog& log_;
};

struct World {
  std::unique_ptr<platform::Platform> platform = platform::make_linux_platform();
  StampedInput input{platform->audio_input()};
  std::shared_ptr<StampedEvents> events = std::make_shared<StampedEvents>();
  fs::path dir;
  audio::AudioEnv audio_env;
  StreamLog stream;
  std::atomic<bool> level_clock_set{false};
  clockid_t level_clock{};
  std::optional<std::string> problem;

  World() {
    char tmpl[] = "/tmp/voxquill-bench-session-XXXXXX";
    dir = mkdtemp(tmpl);
    app::reset_app_handle_for_tests();
    app::AppHandle h;
    h.data_dir = dir / "data";
    h.emitter = events;
    app::set_app_handle(std::move(h));
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = settings::SttProvider::Zipformer;
    });
    const fs::path model = fs::path(VOXQUILL_BENCH_STT_MODELS) / "tones" / "zipformer";
    fs::create_directories(dir / "data" / "models");
    fs::copy(model, dir / "data" / "models" / "zipformer", fs::copy_options::recursive);
    if (!input.default_device()) {
      problem = "no sound server with a default source (run inside with_pulseaudio.sh)";
      return;
    }
    if (auto loaded = local_stt::load_model(app::app_handle(), local_stt::Engine::Zipformer); !loaded) {
      problem = loaded.error().message();
      return;
    }
    audio_env.clock = &runtime::real_clock();
    audio_env.input = &input;
    audio_env.volume = &platform->input_volume();
    audio_env.diag = [](std::string_view) {};
    // 0.5 s low, 0.5 s high, 0.5 s quiet: the model says "hi" for each.
    const std::string sox = "sox -D -n -r 48000 -c 1 -b 16 ";
    const std::string d = dir.string();
    if (std::system((sox + "'" + d + "/low.wav' synth 0.5 sine 300 vol 0.3").c_str()) != 0 ||
        std::system((sox + "'" + d + "/high.wav' synth 0.5 sine 3000 vol 0.3").c_str()) != 0 ||
        std::system((sox + "'" + d + "/gap.wav' trim 0 0.5").c_str()) != 0 ||
        std::system(("sox '" + d + "/low.wav' '" + d + "/high.wav' '" + d + "/gap.wav' '" + d + "/hi.wav'")
                        .c_str()) != 0 ||
        std::system(("sox '" + d + "/hi.wav' '" + d + "/long.wav' repeat 42").c_str()) != 0) {
      problem = "sox could not write the tones";
    }
  }
  ~World() {
    (void)local_stt::remove_model(app::app_handle(), local_stt::Engine::Zipformer);
    local_stt::set_state(local_stt::Engine::Zipformer, model_state::ModelState::not_installed());
    settings::reset_user_settings_for_tests();
    app::reset_app_handle_for_tests();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  dp::SessionEnv env() {
    dp::SessionEnv e = dp::SessionEnv::process();
    e.desktop.reset();
    e.play_cue = [](std::string_view) {};
    e.stt_prompt = [] { return std::string(); };
    e.report_failure = [this](const app::AppHandle*, const state::SharedRuntimeState&, uint64_t,
                              const vq::Error& err) { problem = err.message(); };
    e.emit_level = [this](const app::AppHandle*, float) {
      if (!level_clock_set.load()) {
        level_clock = this_thread_clock();
        level_clock_set.store(true);
      }
    };
    auto opener = dp::toolkit_stream_opener();
    e.open_stream = [this, opener](
                        local_stt::Engine engine,
                        std::string_view language) -> vq::Result<std::unique_ptr<dp::PreviewStream>> {
      auto s = opener(engine, language);
      if (!s) return vq::unexpected(s.error());
      return std::unique_ptr<dp::PreviewStream>(std::make_unique<TimedStream>(std::move(*s), stream));
    };
    return e;
  }

  // One dictation: records while `during` runs (given the session's thread), then stops and waits for the
  // hand-over; answers the stop moment.
  template <class During>
  std::optional<Clock::time_point> dictate(uint64_t session, During during) {
    stream.reset();
    (void)input.take();
    (void)events->take();
    level_clock_set.store(false);
    auto state = state::make_runtime_state();
    state->lock()->session = session;
    state->lock()->status = state::ListeningStatus::Listening;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto rec = audio::ContinuousRecorder::create(audio_env, stop);
    if (!rec) {
      problem = rec.error().message();
      return std::nullopt;
    }
    std::atomic<bool> handed{false};
    dp::install_finish_dictation({[&](dp::HandOver&) {
                                    handed.store(true);
                                    return dp::FinishOutcome{};
                                  },
                                  [](const dp::HandOver&, const dp::FinishOutcome&) {}});
    std::thread t([&, e = env(), r = std::move(*rec)]() mutable {
      dp::run_recording_session(app::app_handle(), state, session, std::move(r), std::nullopt, e);
    });
    const auto until = Clock::now() + 5s;
    while (!events->seen(overlay::MIC_READY_EVENT) && Clock::now() < until) std::this_thread::sleep_for(1ms);
    during(t);
    const auto stopped = Clock::now();
    stop->store(true);
    t.join();
    dp::reset_finish_dictation_for_tests();
    if (!handed.load()) {
      if (!problem) problem = "the dictation did not reach the hand-over";
      return std::nullopt;
    }
    return stopped;
  }

  void play(const std::string& file) {
    std::thread([cmd = "paplay --device=mic_feed '" + (dir / file).string() + "'"] {
      (void)std::system(cmd.c_str());
    }).detach();
  }
};

double mean_chunk_period_ms(const std::vector<StampedInput::Arrival>& a) {
  if (a.size() < 2) return 0;
  return ms_between(a.front().at, a.back().at) / static_cast<double>(a.size() - 1);
}

void BM_RecordingStopToProcessing(benchmark::State& state) {
  World w;
  if (w.problem) {
    state.SkipWithError(w.problem->c_str());
    return;
  }
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> extra_ms(0, 300);
  std::vector<double> path_ms, chunk_ms, to_finalize_ms, after_finalize_ms;
  uint64_t session = 100;
  for (auto _ : state) {
    w.play("hi.wav");
    const auto stopped = w.dictate(++session, [&](std::thread&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200 + extra_ms(rng)));
    });
    if (!stopped) {
      state.SkipWithError(w.problem ? w.problem->c_str() : "no hand-over");
      return;
    }
    std::optional<Clock::time_point> processing;
    for (const auto& e : w.events->take())
      if (e.name == state::STATUS_EVENT && e.payload == vq::json::Value("processing")) processing = e.at;
    if (!processing) {
      state.SkipWithError("no processing status");
      return;
    }
    double finalize_ms = 0;
    {
      std::lock_guard lock(w.stream.mu);
      finalize_ms = w.stream.finalize_ms;
      to_finalize_ms.push_back(ms_between(*stopped, w.stream.finalize_start));
      after_finalize_ms.push_back(ms_between(w.stream.finalize_end, *processing));
    }
    const double ms = ms_between(*stopped, *processing) - finalize_ms;
    path_ms.push_back(ms);
    chunk_ms.push_back(mean_chunk_period_ms(w.input.take()));
    state.SetIterationTime(ms / 1000.0);
    std::this_thread::sleep_for(300ms);  // the player ends
  }
  const double chunk = percentile(chunk_ms, 0.5);
  const double polls = chunk + 15.0;
  double sum = 0;
  for (double v : path_ms) sum += v;
  const double mean = sum / static_cast<double>(std::max<size_t>(1, path_ms.size()));
  state.counters["chunk_ms"] = chunk;
  state.counters["path_mean_ms"] = mean;
  state.counters["path_p50_ms"] = percentile(path_ms, 0.5);
  state.counters["path_max_ms"] = percentile(path_ms, 1.0);
  state.counters["mean_vs_polls"] = mean / polls;
  state.counters["to_finalize_ms"] = percentile(to_finalize_ms, 0.5);
  state.counters["after_finalize_ms"] = percentile(after_finalize_ms, 0.5);
}
BENCHMARK(BM_RecordingStopToProcessing)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

struct MinuteFigures {
  double p50_ms = 0, p95_ms = 0, feed_mean_ms = 0, cpu_share = 0, decode_cpu_s = 0, own_cpu_s = 0;
  size_t chunks = 0;
};

std::optional<MinuteFigures> minute(World& w, std::string& why) {
  static std::optional<MinuteFigures> done;
  if (done) return done;
  clockid_t session_clock{};
  double cpu0 = 0, decode0 = 0;
  Clock::time_point window_start;
  double cpu1 = 0, decode1 = 0;
  Clock::time_point window_end;
  const auto sum_decode = [&] {
    std::lock_guard lock(w.stream.mu);
    double s = 0;
    for (const auto& f : w.stream.feeds) s += f.cpu;
    return s;
  };
  const auto own_cpu = [&]() -> std::optional<double> {
    std::optional<clockid_t> preview;
    {
      std::lock_guard lock(w.stream.mu);
      preview = w.stream.thread;
    }
    if (!preview || !w.level_clock_set.load()) return std::nullopt;
    return cpu_seconds(session_clock) + cpu_seconds(w.level_clock) + cpu_seconds(*preview);
  };
  w.play("long.wav");
  std::vector<StampedInput::Arrival> arrivals;
  std::vector<StampedEvents::Event> events;
  const auto stopped = w.dictate(1, [&](std::thread& t) {
    pthread_getcpuclockid(t.native_handle(), &session_clock);
    std::this_thread::sleep_for(2s);  // the preview is running
    auto c = own_cpu();
    if (!c) return;
    cpu0 = *c;
    decode0 = sum_decode();
    window_start = Clock::now();
    std::this_thread::sleep_for(60s);
    cpu1 = own_cpu().value_or(cpu0);
    decode1 = sum_decode();
    window_end = Clock::now();
  });
  if (!stopped || window_end == Clock::time_point{}) {
    why = w.problem.value_or("the preview never ran");
    return std::nullopt;
  }
  arrivals = w.input.take();
  events = w.events->take();
  std::vector<StreamLog::Feed> feeds;
  {
    std::lock_guard lock(w.stream.mu);
    feeds = w.stream.feeds;
  }

  MinuteFigures f;
  f.decode_cpu_s = decode1 - decode0;
  f.own_cpu_s = (cpu1 - cpu0) - f.decode_cpu_s;
  f.cpu_share = f.own_cpu_s / std::chrono::duration<double>(window_end - window_start).count();

  // The partial events before the stop, in order, belong to the feeds with text before the stop.
  std::vector<Clock::time_point> shown;
  for (const auto& e : events)
    if (e.name == local_stt::TRANSCRIPT_PARTIAL_EVENT && e.at < *stopped) shown.push_back(e.at);
  // Each feed takes whole chunks: the chunks whose 16 kHz length (rounded as the conversion does) is its own.
  std::vector<double> latency;
  double feed_total = 0;
  size_t next_chunk = 0, next_shown = 0;
  for (const auto& feed : feeds) {
    if (feed.end >= *stopped) break;
    const size_t first = next_chunk;
    size_t frames = 0;
    while (next_chunk < arrivals.size() &&
           static_cast<size_t>(std::llround(static_cast<double>(frames) / 3.0)) < feed.samples)
      frames += arrivals[next_chunk++].frames;
    feed_total += ms_between(feed.start, feed.end);
    if (!feed.text) continue;
    if (next_shown >= shown.size()) break;
    const auto at = shown[next_shown++];
    const double feed_ms = ms_between(feed.start, feed.end);
    for (size_t c = first; c < next_chunk; ++c) {
      if (arrivals[c].at < window_start) continue;  // chunks held back by the first-sample wait
      latency.push_back(ms_between(arrivals[c].at, at) - feed_ms);
    }
  }
  f.chunks = latency.size();
  f.p50_ms = percentile(latency, 0.5);
  f.p95_ms = percentile(latency, 0.95);
  f.feed_mean_ms = feeds.empty() ? 0 : feed_total / static_cast<double>(feeds.size());
  done = f;
  return done;
}

// Runs the minute's dictation (once per process) and reports what `report` takes of its figures.
template <class Report>
void report_minute(benchmark::State& state, Report report) {
  World w;
  if (w.problem) {
    state.SkipWithError(w.problem->c_str());
    return;
  }
  std::string why;
  for (auto _ : state) {
    auto f = minute(w, why);
    if (!f) {
      state.SkipWithError(why.c_str());
      return;
    }
    report(state, *f);
  }
}

void BM_RecordingPreviewLatency(benchmark::State& state) {
  report_minute(state, [](benchmark::State& s, const MinuteFigures& f) {
    s.SetIterationTime(f.p95_ms / 1000.0);
    s.counters["chunks"] = static_cast<double>(f.chunks);
    s.counters["p50_ms"] = f.p50_ms;
    s.counters["p95_ms"] = f.p95_ms;
    s.counters["feed_mean_ms"] = f.feed_mean_ms;
    s.counters["p95_vs_period"] = f.p95_ms / 100.0;
  });
}
BENCHMARK(BM_RecordingPreviewLatency)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RecordingSessionCpu(benchmark::State& state) {
  report_minute(state, [](benchmark::State& s, const MinuteFigures& f) {
    s.SetIterationTime(f.own_cpu_s);
    s.counters["own_cpu_s"] = f.own_cpu_s;
    s.counters["decode_cpu_s"] = f.decode_cpu_s;
    s.counters["core_percent"] = f.cpu_share * 100.0;
  });
}
BENCHMARK(BM_RecordingSessionCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
