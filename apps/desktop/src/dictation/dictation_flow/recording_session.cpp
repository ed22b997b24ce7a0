#include "dictation/dictation_flow/recording_session.hpp"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/runtime/thread_name.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/epoch_preview.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "dictation/learning/ledger.hpp"
#include "input/app_input/native.hpp"
#include "input/input_focus/input_focus.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/preset/model_plan.hpp"
#include "polish/preset/preset.hpp"
#include "speech/cloud_stt/client.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "voxquill/lexicon.hpp"

namespace dictation_pipeline {
namespace {

using std::chrono::milliseconds;

uint64_t whole_ms(runtime::Duration d) {
  const auto ms = std::chrono::duration_cast<milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool session_is(const state::SharedRuntimeState& state, uint64_t session) {
  return state->lock()->session == session;
}

SharedFlag flag(bool v) { return std::make_shared<std::atomic<bool>>(v); }

// The level meter of one recording: a thread that sends the input level every 40 ms until `stop`, which
// sends the closing zero itself. Stopping waits for a level being sent, and no level goes out after it, so
// nothing reaches the application handle once the session is over (the thread itself may still be asleep).
class LevelMeter {
 public:
  LevelMeter(runtime::Clock& clock, const app::AppHandle* app, std::shared_ptr<std::atomic<uint32_t>> level,
             std::function<void(const app::AppHandle*, float)> emit_level,
             std::function<void(const app::AppHandle*)> emit_zero)
      : app_(app), emit_zero_(std::move(emit_zero)) {
    // The thread is ours and joined at the stop: it sleeps on the session's clock, which may be gone once
    // the session has ended.
    thread_ =
        runtime::named_jthread("level-meter", [&clock, app, shared = shared_, level = std::move(level),
                                               emit_level = std::move(emit_level)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            {
              std::lock_guard lock(shared->mutex);
              if (shared->stopped) return;
              if (emit_level && level) {
                float v = 0;
                const uint32_t bits = level->load(std::memory_order_relaxed);
                std::memcpy(&v, &bits, sizeof v);
                emit_level(app, v);
              }
            }
            clock.sleep_for(std::chrono::milliseconds(40), stop);
          }
        });
  }
  ~LevelMeter() { stop(); }
  LevelMeter(const LevelMeter&) = delete;
  LevelMeter& operator=(const LevelMeter&) = delete;

  void stop() {
    {
      std::lock_guard lock(shared_->mutex);
      if (std::exchange(shared_->stopped, true)) return;
    }
    thread_.request_stop();  // ends its sleep at once
    if (thread_.joinable()) thread_.join();
    if (emit_zero_) emit_zero_(app_);
  }

 private:
  struct Shared {
    std::mutex mutex;
    bool stopped = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  const app::AppHandle* app_;
  std::function<void(const app::AppHandle*)> emit_zero_;
  std::jthread thread_;
};

// The preview workers' stop: the flag they read in every step, and a token that ends the sleep between
// steps, so a worker sees the stop at once rather than at the end of its period.
struct PreviewStop {
  SharedFlag flag = std::make_shared<std::atomic<bool>>(false);
  std::stop_source source;
  void set() {
    flag->store(true);
    source.request_stop();
  }
};

// Runs a worker on a thread of its own that the session does not wait for (it may end first).
template <class Worker>
void run_detached(std::string name, runtime::Clock* clock, runtime::Duration period, std::stop_token stop,
                  std::shared_ptr<Worker> worker) {
  start_worker_thread(std::move(name), clock, period, std::move(stop), std::move(worker)).detach();
}

// Waits for `done` in at most 2600 polls 15 ms apart; false when the session moved on meanwhile.
bool wait_worker(const SessionEnv& env, const state::SharedRuntimeState& state, uint64_t session,
                 const SharedFlag& done) {
  for (int i = 0; i < 2600 && !done->load(); ++i) {
    if (!session_is(state, session)) return false;
    env.clock->sleep_for(milliseconds(15));
  }
  return session_is(state, session);
}

// What the engine and settings say when processing begins.
struct ProcessingSettings {
  std::string engine_id;
  std::optional<std::string> model;
  bool keep = false;
};

ProcessingSettings read_processing_settings() {
  return settings::with_settings([](const settings::UserSettings& s) {
    ProcessingSettings out;
    const auto provider = preset::dictation_stt(s);
    out.engine_id = std::string(settings::stt_provider_name(provider));
    std::string model;
    switch (s.provider.mode) {
      case settings::EngineMode::Online:
        model = s.provider.online_stt_model;
        break;
      case settings::EngineMode::Offline:
        model = s.provider.offline_stt_engine;
        break;
      case settings::EngineMode::Custom:
        break;
    }
    if (model.find_first_not_of(" \t\r\n") != std::string::npos) out.model = model;
    out.keep = s.general.retain_dictation_recordings;
    return out;
  });
}

}  // namespace

std::string_view preview_role_name(PreviewRole role) {
  switch (role) {
    case PreviewRole::Same:
      return "same";
    case PreviewRole::Substitute:
      return "substitute";
    case PreviewRole::None:
      break;
  }
  return "none";
}

PreviewChoice preview_choice(
    settings::SttProvider provider,
    const std::function<std::optional<local_stt::LiveEngine>(local_stt::Engine)>& live) {
  const auto engine = local_stt::Engine::of_provider(provider);
  if (!engine) return {};
  const auto chosen = live(*engine);
  if (!chosen) return {};
  return {chosen->borrowed ? PreviewRole::Substitute : PreviewRole::Same, chosen->engine};
}

bool segmentation_on(settings::SttProvider provider) {
  const auto engine = local_stt::Engine::of_provider(provider);
  if (!engine) return false;
  switch (*engine) {
    case local_stt::Engine::Qwen3asr:
    case local_stt::Engine::Whisper:
    case local_stt::Engine::Funasr:
    case local_stt::Engine::Parakeet:
      return true;
    default:
      return false;
  }
}

std::string dictation_stt_prompt() {
  // The first prompt of the process loads the learning ledger first, which clears the glossary of what
  // was learned before learning refused secret-shaped words.
  learning::prepare_ledger(app::app_handle());
  const bool simplified = local_stt::cloud_language_hint() == std::optional<std::string>("zh");
  return cloud_stt::transcription_prompt_from_context(lexicon::engine_hotwords(), simplified);
}

std::optional<std::string> landing_bundle_id(const std::optional<input_target::InputTarget>& target,
                                             const std::optional<desktop::Desktop>& desktop) {
  if (target) return target->bundle_id;
  if (!desktop) return std::nullopt;
  auto front = app_input::frontmost_app_info(*desktop);
  if (!front || front->bundle_id.empty()) return std::nullopt;
  return front->bundle_id;
}

std::optional<std::string> landing_bundle_id(const std::optional<input_target::InputTarget>& target) {
  return landing_bundle_id(target, desktop::process_desktop());
}

std::optional<desktop::Desktop> flow_desktop() {
  auto d = desktop::process_desktop();
  if (!d) return std::nullopt;
  return desktop::Desktop{d->workspace, d->pasteboard, d->keys, d->ax, *flow_env().clock, d->main};
}

StartedRewriter segment_rewriter(FrozenReceiver receiver, std::optional<std::string> start_bundle_id,
                                 SegmentRewrite rewrite, runtime::BlockingPool& pool, SharedFlag key_up) {
  auto results = std::make_shared<SegmentResults>();
  auto task = pool.spawn_blocking([receiver = std::move(receiver), bundle = std::move(start_bundle_id),
                                   rewrite = std::move(rewrite), results, key_up]() mutable {
    rewrite_runs(
        receiver,
        [&](uint64_t last_index, const std::string& run) {
          SegmentResult result = rewrite(run, bundle);
          std::lock_guard lock(results->mutex);
          results->items.emplace_back(last_index, std::move(result));
        },
        [&] { return key_up && key_up->load(); });
  });
  return {std::move(task), std::move(results)};
}

SessionEnv SessionEnv::process() {
  SessionEnv env;
  const FlowEnv flow = flow_env();
  env.clock = flow.clock;
  if (auto d = flow_desktop()) env.desktop.emplace(*d);
  // The same cue player as the rest of the dictation's cues.
  env.play_cue = current_control_roles().play_cue;
  env.dbg = flow.dbg;
  env.diag = [](std::string_view line) { audio::write_diag_line(line); };
  env.report_failure = report_recording_failure;
  env.emit_level = [](const app::AppHandle* app, float level) { (void)emit_ui_amplitude(app, level); };
  env.emit_level_zero = [](const app::AppHandle* app) { (void)emit_ui_amplitude(app, 0.0f); };
  env.store_proc_start = [](uint64_t epoch_ms) { PROC_START_MS.store(epoch_ms); };
  env.live_engine = [](local_stt::Engine e) { return local_stt::live_engine(e); };
  env.local_text_model_ready = [] {
    return local_llm::status().kind == model_state::ModelState::Kind::Ready;
  };
  env.transcribe = [](local_stt::TranscribeRequest request) -> vq::Result<std::string> {
    auto result = local_stt::transcribe_impl(std::move(request)).wait();
    if (!result) return vq::unexpected(vq::Error("transcription ended without a result"));
    return std::move(*result);
  };
  env.open_stream = toolkit_stream_opener();
  env.stt_prompt = [] { return dictation_stt_prompt(); };
  env.keep_recording = [clock = env.clock, spawn = flow.spawn](const app::AppHandle* app,
                                                               std::vector<int16_t> samples,
                                                               recordings::RecordingMetadata metadata) {
    const auto folder = data_files::app_data_file(app, "recordings");
    recordings::save_if_enabled(true, folder, std::move(samples), std::move(metadata), *clock, spawn);
    return folder ? folder->string() : std::string();
  };
  env.start_rewriter = [clock = env.clock](FrozenReceiver receiver, std::optional<std::string> bundle_id,
                                           SharedFlag key_up) {
    SegmentRewrite rewrite = [clock](std::string_view text, const std::optional<std::string>& bundle) {
      RewriteEnv rewrite_env;
      rewrite_env.clock = clock;
      return rewrite_segment(text, bundle, rewrite_env);
    };
    return segment_rewriter(std::move(receiver), std::move(bundle_id), std::move(rewrite),
                            runtime::blocking_pool(), std::move(key_up));
  };
  return env;
}

void run_recording_session(const app::AppHandle* app, const state::SharedRuntimeState& state,
                           uint64_t session, audio::ContinuousRecorder recorder,
                           std::optional<input_target::InputTarget> target) {
  run_recording_session(app, state, session, std::move(recorder), std::move(target), SessionEnv::process());
}

namespace {

// One recording session as its steps run: what it was started with, and what each step leaves for the
// next, in the order the steps make them (they go in the reverse order, the recorder and target last).
struct SessionRun {
  SessionRun(const app::AppHandle* app, const state::SharedRuntimeState& state, uint64_t session,
             audio::ContinuousRecorder& recorder, std::optional<input_target::InputTarget>& target,
             const SessionEnv& env)
      : app(app),
        state(state),
        session(session),
        recorder(recorder),
        target(target),
        env(env),
        clock(*env.clock),
        pool(env.pool ? *env.pool : runtime::blocking_pool()) {}

  const app::AppHandle* app;
  const state::SharedRuntimeState& state;
  uint64_t session;
  audio::ContinuousRecorder& recorder;
  std::optional<input_target::InputTarget>& target;
  const SessionEnv& env;
  runtime::Clock& clock;
  runtime::BlockingPool& pool;

  settings::SttProvider provider{};
  PreviewChoice choice;
  std::string prompt;
  std::optional<LevelMeter> level_meter;
  PreviewStop preview_stop;
  SharedFlag preview_done;
  SharedPair latest;
  SharedPair committed;
  FrozenSender sender;
  std::optional<FrozenReceiver> receiver;
  SharedSegmentResults results;
  uint32_t rate = 0;
  std::shared_ptr<audio::SampleBuffer> captured;
  std::optional<std::string> start_bundle_id;
  std::optional<runtime::BlockingFuture<void>> rewriter;
  std::string language;
  std::optional<local_stt::Engine> engine;
  bool segmenting = false;
  SharedFlag segmenter_done;
  bool live_started = false;
  std::optional<std::string> error;
  // Why the microphone stopped delivering, when it did.
  std::optional<std::string> dropped;
  std::vector<int16_t> samples;
  HandOver handover;
  ProcessingSettings read;
  uint64_t wait_ms = 0;

  void diag(std::string_view line) const {
    if (env.diag) env.diag(line);
  }
  void dbg(std::string_view line) const {
    if (env.dbg) env.dbg(line);
  }
  void fail(std::string message) const {
    if (env.report_failure) env.report_failure(app, state, session, vq::Error(std::move(message)));
  }
  void emit_preview_role();
  SampleTranscriber transcriber_for(local_stt::Engine e) const;

  void announce_preview_role();
  bool wait_first_samples();
  bool check_ready();
  void signal_ready();
  void probe_focus();
  void start_meter();
  void start_rewriter();
  void choose_preview();
  void start_segmenter();
  void start_preview();
  void start_epoch_preview();
  void capture();
  void collect_samples();
  void end_at_drop();
  bool end_on_failure();
  bool begin_processing();
  void finish();
};

// The preview role on `provider`, to the windows.
void SessionRun::emit_preview_role() {
  choice = preview_choice(provider, env.live_engine);
  app::emit_to_all(app, PREVIEW_ROLE_EVENT, vq::json::Value(std::string(preview_role_name(choice.role))));
}

// A transcriber of samples on engine `e`, with the session's prompt and the online model of the settings.
SampleTranscriber SessionRun::transcriber_for(local_stt::Engine e) const {
  auto transcribe = env.transcribe;
  const std::string model_id =
      settings::with_settings([](const settings::UserSettings& s) { return s.provider.online_stt_model; });
  return [transcribe, e, prompt = prompt, model_id](std::vector<int16_t> samples) -> vq::Result<std::string> {
    local_stt::TranscribeRequest request;
    request.model_id = model_id;
    request.samples = std::move(samples);
    request.prompt = prompt;
    request.provider = e.stt_provider();
    return transcribe(std::move(request));
  };
}

// 2. The preview role, first time.
void SessionRun::announce_preview_role() {
  provider =
      settings::with_settings([](const settings::UserSettings& s) { return preset::dictation_stt(s); });
  emit_preview_role();
}

// 3. The first samples: up to a little over 3 s. False when the session moved on meanwhile.
bool SessionRun::wait_first_samples() {
  const auto w0 = clock.now();
  while (true) {
    if (recorder.fresh_audio() || recorder.dead()) break;
    if (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - w0).count() > 2) break;
    if (!session_is(state, session)) return false;
    if (recorder.stop()->load()) break;
    clock.sleep_for(milliseconds(10));
  }
  return true;
}

// 4. Ready, or no live samples (the session fails).
bool SessionRun::check_ready() {
  const bool ready = !recorder.dead() && (recorder.stop()->load() || recorder.fresh_audio());
  if (ready) return true;
  // The microphone owner rebuilds a stream marked dead the next time it is asked for one.
  if (const auto* pipes = recorder.pipes()) pipes->dead->store(true);
  { auto gone = std::move(recorder); }
  fail("no live microphone samples");
  return false;
}

// 5. The ready cue.
void SessionRun::signal_ready() {
  if (env.play_cue) env.play_cue("ready");
  app::emit_to_all(app, overlay::MIC_READY_EVENT, vq::json::Value(true));
}

// 6. The focus probe, for a target whose probe generation is still current.
void SessionRun::probe_focus() {
  if (!target || !env.desktop || input_focus::current_generation() != target->generation) return;
  input_focus::ProbeAnswer answer = vq::unexpected(vq::Error(input_focus::PROBE_TIMED_OUT));
  if (target->probe) {
    auto probe = std::move(*target->probe);
    target->probe.reset();
    answer = std::move(probe).wait(milliseconds(150));
  } else {
    answer = input_focus::Probe::start(*env.desktop, target->pid, input_focus::current_generation())
                 .wait(milliseconds(25));
  }
  if (answer && *answer == input_focus::FocusResult::NotEditable) {
    app::emit_to_all(app, INPUT_FOCUS_WARNING_EVENT, vq::json::Value(true));
  }
}

// 8. The level meter and the shared values of the workers.
void SessionRun::start_meter() {
  level_meter.emplace(clock, app, recorder.pipes() ? recorder.pipes()->level : nullptr, env.emit_level,
                      env.emit_level_zero);
  preview_done = flag(false);
  latest = std::make_shared<TextPair>();
  committed = std::make_shared<TextPair>();
  auto [channel_sender, channel_receiver] = frozen_channel(clock);
  sender = std::move(channel_sender);
  receiver.emplace(std::move(channel_receiver));
  results = std::make_shared<SegmentResults>();
  rate = recorder.sample_rate();
  captured = recorder.samples();
}

// 10. The segment rewriter, only for a ready local text model.
void SessionRun::start_rewriter() {
  const bool local_plan = settings::with_settings([](const settings::UserSettings& s) {
    auto plan = model_plan(s);
    return plan && preset::resolve_text_model(plan->model_id).kind == preset::TextModel::Kind::Local;
  });
  if (local_plan && env.start_rewriter && env.local_text_model_ready && env.local_text_model_ready()) {
    auto started = env.start_rewriter(std::move(*receiver), start_bundle_id, preview_stop.flag);
    rewriter = std::move(started.task);
    results = std::move(started.results);
  } else {
    receiver->close();
  }
}

// 11. The preview role, second time, on the settings as they are now.
void SessionRun::choose_preview() {
  const auto [language_now, provider_now] = settings::with_settings([](const settings::UserSettings& s) {
    return std::pair{s.provider.stt_language, preset::dictation_stt(s)};
  });
  language = language_now;
  provider = provider_now;
  emit_preview_role();
  engine = local_stt::Engine::of_provider(provider);
}

// 12. Segmentation.
void SessionRun::start_segmenter() {
  segmenting = segmentation_on(provider) && engine.has_value();
  segmenter_done = flag(!segmenting);
  if (!segmenting) return;
  SegmenterParams params{captured, rate,           preview_stop.flag,        committed,
                         sender,   segmenter_done, transcriber_for(*engine), env.diag};
  run_detached("dict-segmenter", &clock, milliseconds(20), preview_stop.source.get_token(),
               std::make_shared<SegmenterWorker>(std::move(params)));
}

// 13. The preview.
void SessionRun::start_preview() {
  if (choice.engine && choice.engine->is_streaming()) {
    LivePreviewParams params{app,
                             captured,
                             rate,
                             preview_stop.flag,
                             preview_done,
                             latest,
                             language,
                             *choice.engine,
                             choice.role == PreviewRole::Substitute,
                             env.open_stream,
                             env.diag};
    run_detached("live-preview", &clock, milliseconds(100), preview_stop.source.get_token(),
                 std::make_shared<LivePreviewWorker>(std::move(params)));
    live_started = true;
  } else if (!choice.engine) {
    diag("[DICT-PERF] Heavy engine preview skipped (" +
         std::string(engine ? engine->label() : std::string_view("unknown")) +
         ") — avoiding O(n²) re-decode");
  } else {
    start_epoch_preview();
  }
}

// The preview of an engine that does not stream: decodes of the recording so far, epoch by epoch.
void SessionRun::start_epoch_preview() {
  EpochPreviewParams params;
  params.app = app;
  params.captured = captured;
  params.rate = rate;
  params.stop = preview_stop.flag;
  params.latest = latest;
  params.committed = committed;
  params.sender = sender;
  params.substitute = choice.role == PreviewRole::Substitute;
  auto transcribe = transcriber_for(*choice.engine);
  params.decode = [transcribe](std::vector<int16_t> samples) { return transcribe(std::move(samples)); };
  params.clock = &clock;
  params.dbg = env.dbg;
  params.diag = env.diag;
  (void)spawn_epoch_preview(std::move(params), pool);
}

// 14. The capture loop.
void SessionRun::capture() {
  const auto c0 = clock.now();
  while (true) {
    if (!session_is(state, session)) {
      error = "recording was cancelled";
      break;
    }
    if (recorder.dead()) {
      dropped = "audio stream stopped delivering samples";
      break;
    }
    if (recorder.stop()->load()) break;
    if (clock.now() - c0 > RECORDING_CAP) break;
    if (!recorder.drain_one_until(clock.now() + milliseconds(100))) {
      const auto* pipes = recorder.pipes();
      if (!pipes || pipes->rx->is_drained()) {
        dropped = "audio channel closed";
        break;
      }
    }
  }
}

// 15. The rest of the chunks, and the conversion.
void SessionRun::collect_samples() {
  if (error) return;
  recorder.drain();
  auto copy = recorder.snapshot();
  if (copy.empty()) {
    error = dropped ? *dropped : std::string("no audio captured");
  } else {
    samples = audio::resample_to_16k_and_pcm16(std::move(copy), rate);
    if (samples.empty()) error = "the recording could not be converted to 16 kHz";
  }
}

// 15a. A drop ends the recording where it happened: long enough, it goes on as if stopped there; too
// short to hold a word, it is kept for the user and the failure says where.
void SessionRun::end_at_drop() {
  if (error || !dropped) return;
  const uint64_t min_voice_ms =
      settings::with_settings([](const settings::UserSettings& s) { return s.audio.min_voice_ms; });
  dbg("CAPTURE ended by the microphone (" + *dropped + ") after " + std::to_string(samples.size() / 16) +
      "ms");
  if (samples.size() / 16 >= min_voice_ms) return;
  error = *dropped;
  if (env.keep_recording && session_is(state, session)) {
    const auto settings_now = read_processing_settings();
    recordings::RecordingMetadata metadata;
    metadata.stt_engine = settings_now.engine_id;
    metadata.stt_model = settings_now.model;
    metadata.audio_duration_ms = samples.size() / 16;
    const std::string folder = env.keep_recording(app, std::move(samples), std::move(metadata));
    error = with_kept_recording(*error, folder);
  }
}

// 16. A capture failure ends the session here; 17. so does a session that moved on. False then.
bool SessionRun::end_on_failure() {
  if (error) {
    preview_stop.set();
    level_meter->stop();
    { auto gone = std::move(recorder); }
    fail(*error);
    return false;
  }
  if (!session_is(state, session)) {
    preview_stop.set();
    level_meter->stop();
    return false;
  }
  return true;
}

// 18. Processing begins. False when the session moved on while the workers were waited for.
bool SessionRun::begin_processing() {
  preview_stop.set();
  sender.release();
  handover.processing_start = clock.now();
  read = read_processing_settings();
  const auto p0 = clock.now();
  if ((live_started && !wait_worker(env, state, session, preview_done)) ||
      (segmenting && !wait_worker(env, state, session, segmenter_done))) {
    level_meter->stop();
    return false;
  }
  wait_ms = whole_ms(clock.now() - p0);
  const auto since_epoch = clock.system_now().time_since_epoch();
  if (env.store_proc_start) env.store_proc_start(since_epoch.count() < 0 ? 0 : whole_ms(since_epoch));
  dbg("STAGE processing_begin wait_ms=" + std::to_string(wait_ms));
  auto guard = state->lock();
  if (guard->session != session) {
    level_meter->stop();
    return false;
  }
  guard->stop = false;
  guard->status = state::ListeningStatus::Processing;
  guard->log(state::LogLevel::Info,
             "Captured " + std::to_string(samples.size()) + " samples, transcribing...");
  app::emit_to_all(app, state::STATUS_EVENT, vq::json::Codec<state::ListeningStatus>::write(guard->status));
  app::emit_to_all(app, state::LOG_EVENT, vq::json::Codec<state::LogEntry>::write(guard->log_entries.back()));
  return true;
}

// 19. The final stage, on this thread; 20. the level meter stops, the closing step; 21. the target goes
// first, the recorder last (it gives the warm stream back).
void SessionRun::finish() {
  handover.samples = std::move(samples);
  handover.stt_engine = read.engine_id;
  handover.stt_model = read.model;
  handover.latest_preview = latest;
  handover.capture_rate = rate;
  handover.state = state;
  handover.app = app;
  handover.committed = committed;
  handover.stt_prompt = prompt;
  handover.segment_results = results;
  handover.target = std::move(target);
  handover.start_bundle_id = start_bundle_id;
  handover.session = session;
  handover.keep_recordings = read.keep;
  handover.wait_ms = wait_ms;
  handover.rewriter = std::move(rewriter);
  const auto outcome = run_final_stage(handover);

  level_meter->stop();
  run_closing_step(handover, outcome);

  handover.target.reset();
}

}  // namespace

void run_recording_session(const app::AppHandle* app, const state::SharedRuntimeState& state,
                           uint64_t session, audio::ContinuousRecorder recorder,
                           std::optional<input_target::InputTarget> target, const SessionEnv& env) {
  SessionRun run(app, state, session, recorder, target, env);
  // 1. The session may already have been superseded.
  if (!session_is(state, session)) return;
  run.announce_preview_role();
  if (!run.wait_first_samples() || !run.check_ready()) return;
  run.signal_ready();
  run.probe_focus();
  // 7. The speech prompt.
  run.prompt = env.stt_prompt ? env.stt_prompt() : std::string();
  run.start_meter();
  // 9. The application the text is meant for, as it is now.
  run.start_bundle_id = landing_bundle_id(target, env.desktop);
  run.start_rewriter();
  run.choose_preview();
  run.start_segmenter();
  run.start_preview();
  run.capture();
  run.collect_samples();
  run.end_at_drop();
  if (!run.end_on_failure() || !run.begin_processing()) return;
  run.finish();
}

}  // namespace dictation_pipeline
