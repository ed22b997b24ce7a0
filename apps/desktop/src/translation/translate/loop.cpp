#include "translation/translate/loop.hpp"

#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "base/logging/dbg_log.hpp"
#include "base/translate_pause/pause.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/preset/preset.hpp"
#include "translation/translate/chunk.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/loop_testing.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/streaming.hpp"
#include "voxquill/unicode.hpp"

namespace translate {

namespace {

uint64_t epoch_ms(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

TranslateError start_error_of(audio::RecordingError e) {
  switch (e) {
    case audio::RecordingError::NoMicrophone:
      return TranslateError::NoMicrophone;
    case audio::RecordingError::MicrophonePermissionOff:
      return TranslateError::MicrophonePermissionOff;
    case audio::RecordingError::RecordingFailed:
      break;
  }
  return TranslateError::RecordingFailed;
}

void start_streaming_thread(StreamingStart start) {
  dictation_pipeline::spawn_detached_or_die(
      [start = std::move(start)]() mutable {
        run_streaming_thread(std::move(start), StreamingEnv::process());
      },
      "tr-stream");
}

// The capture of the loop with the two flags that tear it down.
struct Live {
  std::optional<audio::Capture> capture;
  audio::StopFlag recorder_stop;
  Flag meter_stop;

  void drop() {
    if (!capture) return;
    recorder_stop->store(true);
    meter_stop->store(true);
    capture.reset();
  }
};

std::mutex g_env_mutex;
std::optional<LoopEnv> g_installed;

}  // namespace

SegmentSettings segment_settings(const settings::UserSettings& s) {
  SegmentSettings out;
  out.language_pair = s.translate.language_pair;
  out.model = preset::translation_provider(s);
  out.provider = preset::dictation_stt(s);
  out.streaming = preset::live_translation_engine(s);
  return out;
}

LoopEnv LoopEnv::process() {
  LoopEnv env;
  env.clock = &runtime::real_clock();
  env.open_system = [](audio::StopFlag stop) -> vq::Result<audio::Capture> {
    auto rec = audio::SysRecorder::create(runtime::real_clock(), std::move(stop));
    if (!rec) return vq::fail(rec.error());
    return audio::Capture::system(std::move(*rec));
  };
  env.open_microphone = [](audio::StopFlag stop) -> vq::Result<audio::Capture> {
    const auto audio_env = audio::process_env();
    if (!audio_env) return vq::fail(audio::recording_error(audio::RecordingError::NoMicrophone));
    auto rec = audio::ContinuousRecorder::create(*audio_env, std::move(stop));
    if (!rec) return vq::fail(rec.error());
    return audio::Capture::microphone(std::move(*rec));
  };
  env.classify = [](const vq::Error& error) {
    const auto audio_env = audio::process_env();
    if (!audio_env || !audio_env->input) return audio::RecordingError::RecordingFailed;
    return audio::classify(error, *audio_env->input);
  };
  env.spawn = [](std::function<void()> body) {
    dictation_pipeline::spawn_detached_or_die(std::move(body), "tr-watch");
  };
  env.settings = [] { return settings::with_settings(segment_settings); };
  env.chunk_engine = [](settings::SttProvider provider) {
    const auto engine = local_stt::Engine::of_provider(provider);
    if (!engine) return provider;
    const auto live = local_stt::live_engine(*engine);
    return live ? live->engine.stt_provider() : provider;
  };
  env.role = [](settings::SttProvider provider, std::span<const local_stt::Engine> list) {
    return role_stt(provider, list, [](local_stt::Engine e) { return local_stt::status(e); });
  };
  env.streaming = start_streaming_thread;
  env.dbg = [](std::string_view line) { logging::dbg_log(line); };
  env.diag = [](std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  };
  return env;
}

LoopEnv loop_env() {
  std::optional<LoopEnv> installed;
  {
    std::lock_guard lock(g_env_mutex);
    installed = g_installed;
  }
  LoopEnv base = LoopEnv::process();
  if (!installed) return base;
  LoopEnv env = std::move(*installed);
  if (!env.clock) env.clock = base.clock;
  if (!env.open_system) env.open_system = std::move(base.open_system);
  if (!env.open_microphone) env.open_microphone = std::move(base.open_microphone);
  if (!env.classify) env.classify = std::move(base.classify);
  if (!env.spawn) env.spawn = std::move(base.spawn);
  if (!env.settings) env.settings = std::move(base.settings);
  if (!env.chunk_engine) env.chunk_engine = std::move(base.chunk_engine);
  if (!env.role) env.role = std::move(base.role);
  if (!env.streaming) env.streaming = std::move(base.streaming);
  if (!env.dbg) env.dbg = std::move(base.dbg);
  if (!env.diag) env.diag = std::move(base.diag);
  return env;
}

void install_loop_env_for_tests(LoopEnv env) {
  std::lock_guard lock(g_env_mutex);
  g_installed = std::move(env);
}

void reset_loop_env_for_tests() {
  std::lock_guard lock(g_env_mutex);
  g_installed.reset();
}

void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state,
                    const SessionRun& run) {
  translate_loop(app, state, run, loop_env());
}

namespace {

// What one segment was opened with.
struct OpenSegment {
  uint64_t id = 0;
  uint64_t started_ms = 0;
  runtime::TimePoint opened;
  float threshold = 0;
  SegmentSettings settings;
  std::shared_ptr<std::atomic<uint64_t>> current;
  std::shared_ptr<SharedSegmenter> segmenter;
  std::shared_ptr<ConfirmCtx> ctx;
};

// One session's loop: its capture, opened again after a pause, and a segment after another until the stop,
// a capture that cannot be had, or a system-audio tap that ended by itself.
class SessionLoop {
 public:
  SessionLoop(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run,
              const LoopEnv& env)
      : app_(app),
        state_(state),
        env_(env),
        clock_(*env.clock),
        passes_(env.passes ? *env.passes : pass_env()),
        stop_(run.stop) {}

  void run() {
    while (!stop_->load()) {
      if (PAUSED_BY_USER.load() || PAUSED_BY_DICTATION.load()) {
        live_.drop();
        clock_.sleep_for(PAUSE_STEP);
        continue;
      }
      if (!live_.capture && !open_capture()) break;
      const OpenSegment seg = open_segment();
      if (!(seg.settings.streaming ? stream_segment(seg) : chunk_segment(seg))) break;
    }
    live_.drop();
    // The session's capture and buffers are gone (its last finalize passes give back their own).
    if (passes_.give_back) passes_.give_back();
  }

 private:
  // The system audio when interpreting (the microphone when it cannot be had, with the fallback's notice),
  // else the microphone, and the level meter beside it. False when no capture could be had: the session
  // ends with its error.
  bool open_capture() {
    live_.recorder_stop = std::make_shared<std::atomic<bool>>(false);
    if (INTERPRET.load()) {
      auto sys = env_.open_system(live_.recorder_stop);
      if (sys) {
        live_.capture.emplace(std::move(*sys));
        env_.dbg("CAPTURE sys-audio");
      } else {
        env_.dbg("CAPTURE sys-audio failed: " + sys.error().message());
        publish_start_error(app_, TranslateError::SystemAudioFallback);
        live_.recorder_stop = std::make_shared<std::atomic<bool>>(false);
      }
    }
    if (!live_.capture) {
      auto mic = env_.open_microphone(live_.recorder_stop);
      if (!mic) {
        // A microphone that will not open again after its capture ended under the session (the sound
        // server went away) is that ending, not a microphone missing from the start.
        const std::string line = capture_lost_
                                     ? "Translate capture ended: " + lost_reason_ +
                                           "; the microphone did not open again: " + mic.error().message()
                                     : "Translate audio init error: " + mic.error().message();
        if (state_) state::log_and_emit(*state_, app_, state::LogLevel::Error, line);
        publish_start_error(app_, capture_lost_ ? TranslateError::RecordingFailed
                                                : start_error_of(env_.classify(mic.error())));
        return false;
      }
      live_.capture.emplace(std::move(*mic));
    }
    live_.meter_stop = std::make_shared<std::atomic<bool>>(false);
    env_.spawn(
        [app = app_, &clock = clock_, meter_stop = live_.meter_stop, stop = stop_,
         level = live_.capture->level_cell()] { run_level_meter(app, clock, meter_stop, stop, level); });
    return true;
  }

  // A new segment: its id and start, the settings in force, and the confirm pass's context over the
  // capture's samples.
  OpenSegment open_segment() {
    audio::Capture& capture = *live_.capture;
    OpenSegment seg;
    seg.threshold = state_ ? state_->lock()->config.voice_threshold : settings::AppConfig{}.voice_threshold;
    seg.id = next_seg();
    seg.started_ms = epoch_ms(clock_);
    seg.opened = clock_.now();
    env_.dbg("SEG-START id=" + std::to_string(seg.id));
    seg.settings = env_.settings();
    seg.current = std::make_shared<std::atomic<uint64_t>>(seg.id);
    seg.segmenter = std::make_shared<SharedSegmenter>();
    ConfirmCtx::Params params;
    params.samples = capture.samples();
    params.sample_rate = capture.sample_rate();
    params.role = env_.role(seg.settings.provider, CONFIRM_ROLE);
    params.language_pair = seg.settings.language_pair;
    params.model = seg.settings.model;
    params.prev_text = prev_text_;
    params.segment_started_ms = seg.started_ms;
    params.current_segment = seg.current;
    seg.ctx = ConfirmCtx::create(std::move(params), clock_.now());
    return seg;
  }

  // A streaming engine: its recognition thread cuts the segments itself while the capture is pumped until
  // the stop or a pause. False when the session ends here.
  bool stream_segment(const OpenSegment& seg) {
    audio::Capture& capture = *live_.capture;
    seg_close(app_, seg.id);
    const SegmentSettings again = env_.settings();
    StreamingStart start;
    start.app = app_;
    start.state = state_;
    start.samples = capture.samples();
    start.sample_rate = capture.sample_rate();
    start.segmenter = seg.segmenter;
    start.ctx = seg.ctx;
    start.current_segment = seg.current;
    start.engine = seg.settings.streaming->engine;
    start.provider = again.provider;
    start.language_pair = again.language_pair;
    start.model = again.model;
    start.voice_threshold = seg.threshold;
    start.stop = stop_;
    start.capture_ended = std::make_shared<std::atomic<bool>>(false);
    const Flag capture_ended = start.capture_ended;
    env_.streaming(std::move(start));
    const Flag pump_stop = std::make_shared<std::atomic<bool>>(false);
    env_.spawn([&clock = clock_, stop = stop_, pump_stop] { run_pause_watcher(clock, stop, pump_stop); });
    auto pumped = capture.pump_until(*pump_stop, clock_);
    pump_stop->store(true);
    capture_ended->store(true);
    if (!pumped) pump_failed(pumped.error());
    return !ended_deaf();
  }

  // Chunked recognition: the segment's chunk task reads the capture while the silence watcher decides
  // where the segment closes; then its audio is finalized (or the segment discarded when a dictation paused
  // the session). False when the session ends here.
  bool chunk_segment(const OpenSegment& open) {
    audio::Capture& capture = *live_.capture;
    const uint32_t rate = capture.sample_rate();
    auto seg = std::make_shared<ChunkSegment>();
    seg->id = open.id;
    seg->started_ms = open.started_ms;
    seg->language_pair = open.settings.language_pair;
    seg->prev_text = prev_text_;
    seg->engine = env_.chunk_engine(open.settings.provider);
    seg->samples = capture.samples();
    seg->sample_rate = rate;
    seg->segmenter = open.segmenter;
    seg->ctx = open.ctx;
    passes_.spawn(
        [app = app_, seg, stop = stop_, passes = passes_] { run_chunk_task(app, seg, stop, passes); });
    const Flag watcher = std::make_shared<std::atomic<bool>>(false);
    spawn_vad_watcher(env_.spawn, clock_, VAD_STEP, watcher, stop_, capture.level_cell(), seg->sentence_end,
                      open.threshold);
    auto pumped = capture.pump_until(*watcher, clock_);
    watcher->store(true);
    // Closed before its audio is cut below, so that neither the chunk task nor a confirm round takes the
    // next segment's audio for this one's.
    seg->closing->store(true);
    open.ctx->close();
    env_.dbg("SEG-CLOSE id=" + std::to_string(open.id) + " after=" +
             std::to_string(
                 std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - open.opened).count()) +
             "ms");
    std::vector<int16_t> pcm;  // the segment's audio at 16 kHz, converted where it lies
    {
      std::lock_guard lock(seg->samples->mutex);
      std::vector<float>& data = seg->samples->data;
      pcm = audio::pcm16_at_16k(data, rate);
      const size_t keep = std::min<size_t>(data.size(), rate / 4);
      data.erase(data.begin(), data.end() - static_cast<std::ptrdiff_t>(keep));
      ++seg->samples->rewrites;
    }
    if (!pumped) pump_failed(pumped.error());
    if (stop_->load()) return false;
    if (!PAUSED_BY_DICTATION.load()) {
      finalize(open, *seg, std::move(pcm));
    } else {
      CURRENT_SESSION.discard(open.id);
      TranslateUpdate u;
      u.id = open.id;
      u.status = UpdateStatus::Discarded;
      emit_update(app_, std::move(u));
    }
    return !ended_deaf();
  }

  // The closed segment's finalize pass, from its audio and the chunk task's last text.
  void finalize(const OpenSegment& open, const ChunkSegment& seg, std::vector<int16_t> pcm) {
    open.ctx->close();
    const std::string trimmed(vq::unicode::trim(seg.latest_text->get()));
    std::optional<std::string> latest;
    if (!trimmed.empty()) latest = trimmed;
    FinalizeJob job;
    job.app = app_;
    job.runtime = state_;
    job.commit = seg.commit;
    job.language_pair = open.settings.language_pair;
    job.model = open.settings.model;
    job.previous_text = prev_text_;
    job.latest_text = latest;
    job.segment_id = open.id;
    job.segment_start_ms = open.started_ms;
    job.audio = std::move(pcm);
    job.engine = env_.role(open.settings.provider, FINALIZE_ROLE);
    job.carry = RowCarry::of(*open.ctx, trimmed);
    finalize_segment(std::move(job), passes_);
    prev_text_ = trimmed;
  }

  // A capture that failed under the session: the loop opens it again, unless it was a system-audio tap.
  void pump_failed(const vq::Error& error) {
    env_.diag("translate capture error: " + error.message());
    if (live_.capture && live_.capture->is_system()) tap_ended_ = error.message();
    capture_lost_ = true;
    lost_reason_ = error.message();
    live_.drop();
  }

  // Whether the system-audio tap ended by itself; then the session ends with its error.
  bool ended_deaf() {
    if (!tap_ended_) return false;
    const std::string line = "Translate capture ended: " + *tap_ended_;
    if (state_) state::log_and_emit(*state_, app_, state::LogLevel::Error, line);
    publish_start_error(app_, TranslateError::RecordingFailed);
    return true;
  }

  const app::AppHandle* app_;
  const state::SharedRuntimeState& state_;
  const LoopEnv& env_;
  runtime::Clock& clock_;
  const PassEnv passes_;
  const Flag stop_;
  Live live_;
  std::string prev_text_;
  // A capture that failed during the session: a microphone that cannot be opened again after it is a
  // recording failure (the sound server went away), not a missing microphone.
  bool capture_lost_ = false;
  std::string lost_reason_;  // why the last capture ended under the session
  // The system-audio tap that ended by itself (nothing restarts it): the session ends after this segment,
  // with its error, instead of listening to nothing.
  std::optional<std::string> tap_ended_;
};

}  // namespace

void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run,
                    const LoopEnv& env) {
  SessionLoop(app, state, run, env).run();
}

}  // namespace translate
