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

void install_loop_env(LoopEnv env) {
  std::lock_guard lock(g_env_mutex);
  g_installed = std::move(env);
}

void reset_loop_env() {
  std::lock_guard lock(g_env_mutex);
  g_installed.reset();
}

void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state,
                    const SessionRun& run) {
  translate_loop(app, state, run, loop_env());
}

void translate_loop(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run,
                    const LoopEnv& env) {
  runtime::Clock& clock = *env.clock;
  const PassEnv passes = env.passes ? *env.passes : pass_env();
  const Flag stop = run.stop;
  Live live;
  std::string prev_text;
  // A capture that failed during the session: a microphone that cannot be opened again after it is a
  // recording failure (the sound server went away), not a missing microphone.
  bool capture_lost = false;
  // The system-audio tap that ended by itself (nothing restarts it): the session ends after this segment,
  // with its error, instead of listening to nothing.
  std::optional<std::string> tap_ended;
  const auto end_deaf = [&] {
    const std::string line = "Translate capture ended: " + *tap_ended;
    if (state) state::log_and_emit(*state, app, state::LogLevel::Error, line);
    publish_start_error(app, TranslateError::RecordingFailed);
  };
  std::string lost_reason;  // why the last capture ended under the session
  const auto pump_failed = [&](const vq::Error& error) {
    env.diag("translate capture error: " + error.message());
    if (live.capture && live.capture->is_system()) tap_ended = error.message();
    capture_lost = true;
    lost_reason = error.message();
    live.drop();
  };

  while (!stop->load()) {
    if (PAUSED_BY_USER.load() || PAUSED_BY_DICTATION.load()) {
      live.drop();
      clock.sleep_for(PAUSE_STEP);
      continue;
    }
    if (!live.capture) {
      live.recorder_stop = std::make_shared<std::atomic<bool>>(false);
      if (INTERPRET.load()) {
        auto sys = env.open_system(live.recorder_stop);
        if (sys) {
          live.capture.emplace(std::move(*sys));
          env.dbg("CAPTURE sys-audio");
        } else {
          env.dbg("CAPTURE sys-audio failed: " + sys.error().message());
          publish_start_error(app, TranslateError::SystemAudioFallback);
          live.recorder_stop = std::make_shared<std::atomic<bool>>(false);
        }
      }
      if (!live.capture) {
        auto mic = env.open_microphone(live.recorder_stop);
        if (!mic) {
          // A microphone that will not open again after its capture ended under the session (the sound
          // server went away) is that ending, not a microphone missing from the start.
          const std::string line = capture_lost
                                       ? "Translate capture ended: " + lost_reason +
                                             "; the microphone did not open again: " + mic.error().message()
                                       : "Translate audio init error: " + mic.error().message();
          if (state) state::log_and_emit(*state, app, state::LogLevel::Error, line);
          publish_start_error(app, capture_lost ? TranslateError::RecordingFailed
                                                : start_error_of(env.classify(mic.error())));
          break;
        }
        live.capture.emplace(std::move(*mic));
      }
      live.meter_stop = std::make_shared<std::atomic<bool>>(false);
      env.spawn([app, &clock, meter_stop = live.meter_stop, stop, level = live.capture->level_cell()] {
        run_level_meter(app, clock, meter_stop, stop, level);
      });
    }

    audio::Capture& capture = *live.capture;
    const uint32_t rate = capture.sample_rate();
    const float threshold =
        state ? state->lock()->config.voice_threshold : settings::AppConfig{}.voice_threshold;
    const uint64_t id = next_seg();
    const uint64_t started_ms = epoch_ms(clock);
    const runtime::TimePoint opened = clock.now();
    env.dbg("SEG-START id=" + std::to_string(id));
    const SegmentSettings s = env.settings();
    auto current = std::make_shared<std::atomic<uint64_t>>(id);
    auto segmenter = std::make_shared<SharedSegmenter>();
    ConfirmCtx::Params params;
    params.samples = capture.samples();
    params.sample_rate = rate;
    params.role = env.role(s.provider, CONFIRM_ROLE);
    params.language_pair = s.language_pair;
    params.model = s.model;
    params.prev_text = prev_text;
    params.segment_started_ms = started_ms;
    params.current_segment = current;
    auto ctx = ConfirmCtx::create(std::move(params), clock.now());

    if (s.streaming) {
      seg_close(app, id);
      const SegmentSettings again = env.settings();
      StreamingStart start;
      start.app = app;
      start.state = state;
      start.samples = capture.samples();
      start.sample_rate = rate;
      start.segmenter = segmenter;
      start.ctx = ctx;
      start.current_segment = current;
      start.engine = s.streaming->engine;
      start.provider = again.provider;
      start.language_pair = again.language_pair;
      start.model = again.model;
      start.voice_threshold = threshold;
      start.stop = stop;
      start.capture_ended = std::make_shared<std::atomic<bool>>(false);
      const Flag capture_ended = start.capture_ended;
      env.streaming(std::move(start));
      const Flag pump_stop = std::make_shared<std::atomic<bool>>(false);
      env.spawn([&clock, stop, pump_stop] { run_pause_watcher(clock, stop, pump_stop); });
      auto pumped = capture.pump_until(*pump_stop, clock);
      pump_stop->store(true);
      capture_ended->store(true);
      if (!pumped) pump_failed(pumped.error());
      if (tap_ended) {
        end_deaf();
        break;
      }
      continue;
    }

    auto seg = std::make_shared<ChunkSegment>();
    seg->id = id;
    seg->started_ms = started_ms;
    seg->language_pair = s.language_pair;
    seg->prev_text = prev_text;
    seg->engine = env.chunk_engine(s.provider);
    seg->samples = capture.samples();
    seg->sample_rate = rate;
    seg->segmenter = segmenter;
    seg->ctx = ctx;
    passes.spawn([app, seg, stop, passes] { run_chunk_task(app, seg, stop, passes); });
    const Flag watcher = std::make_shared<std::atomic<bool>>(false);
    spawn_vad_watcher(env.spawn, clock, VAD_STEP, watcher, stop, capture.level_cell(), seg->sentence_end,
                      threshold);
    auto pumped = capture.pump_until(*watcher, clock);
    watcher->store(true);
    seg->closing->store(true);
    env.dbg(
        "SEG-CLOSE id=" + std::to_string(id) + " after=" +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - opened).count()) +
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
    if (stop->load()) break;

    if (!PAUSED_BY_DICTATION.load()) {
      ctx->close();
      const std::string trimmed(vq::unicode::trim(seg->latest_text->get()));
      std::optional<std::string> latest;
      if (!trimmed.empty()) latest = trimmed;
      FinalizeJob job;
      job.app = app;
      job.runtime = state;
      job.commit = seg->commit;
      job.language_pair = s.language_pair;
      job.model = s.model;
      job.previous_text = prev_text;
      job.latest_text = latest;
      job.segment_id = id;
      job.segment_start_ms = started_ms;
      job.audio = std::move(pcm);
      job.engine = env.role(s.provider, FINALIZE_ROLE);
      job.carry = RowCarry::of(*ctx, trimmed);
      finalize_segment(std::move(job), passes);
      prev_text = trimmed;
    } else {
      CURRENT_SESSION.discard(id);
      TranslateUpdate u;
      u.id = id;
      u.status = UpdateStatus::Discarded;
      emit_update(app, std::move(u));
    }
    if (tap_ended) {
      end_deaf();
      break;
    }
  }
  live.drop();
  // The session's capture and buffers are gone (its last finalize passes give back their own).
  if (passes.give_back) passes.give_back();
}

}  // namespace translate
