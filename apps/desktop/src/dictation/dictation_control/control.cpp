#include "dictation/dictation_control/control.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "base/app/events.hpp"
#include "base/desktop/desktop.hpp"
#include "base/logging/logging.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/warm_mic.hpp"
#include "capture/media/media_gate.hpp"
#include "capture/sounds/sounds.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "input/input_focus/input_focus.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/platform.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/preset/model_plan.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/registry.hpp"

namespace dictation_pipeline {

std::atomic<bool> PREWARM_ACTIVE{false};
namespace {
// The session of the warm start that set PREWARM_ACTIVE; only that warm start clears it when it ends.
std::atomic<uint64_t> PREWARM_OWNER{0};

// Under the runtime-state lock: a warm start of `session` that ends lets go of PREWARM_ACTIVE, unless a
// newer warm start owns it now.
void end_prewarm(uint64_t session) {
  if (PREWARM_OWNER.load() == session) PREWARM_ACTIVE.store(false);
}
}  // namespace
std::atomic<bool> PREWARM_CANCEL{false};
std::atomic<bool> RECORDING_CANCELLED{false};
std::atomic<bool> DICTATION_UNLOCKED{false};
namespace models_prewarm {
std::atomic<bool> IN_FLIGHT{false};
}  // namespace models_prewarm

namespace {

using state::ListeningStatus;

std::mutex g_mu;
RunInputRecordingInner g_session;
ControlRoles g_roles;

// Every member of `from` that is set replaces the one of `into`.
void overlay_roles(ControlRoles& into, const ControlRoles& from) {
  auto keep = [](auto& to, const auto& installed) {
    if (installed) to = installed;
  };
  keep(into.open_microphone, from.open_microphone);
  keep(into.capture_target, from.capture_target);
  keep(into.stop_speech_output, from.stop_speech_output);
  keep(into.media_pause_if_playing, from.media_pause_if_playing);
  keep(into.media_resume_if_we_paused, from.media_resume_if_we_paused);
  keep(into.play_cue, from.play_cue);
  keep(into.classify_failure, from.classify_failure);
  keep(into.engine_state, from.engine_state);
  keep(into.prewarm_models, from.prewarm_models);
  keep(into.dismiss_review, from.dismiss_review);
  keep(into.abandon_transcription, from.abandon_transcription);
}

}  // namespace

ControlRoles current_control_roles() {
  ControlRoles r = process_control_roles();
  std::lock_guard lock(g_mu);
  overlay_roles(r, g_roles);
  return r;
}

void update_control_roles(const ControlRoles& roles) {
  std::lock_guard lock(g_mu);
  overlay_roles(g_roles, roles);
}

namespace {

ControlRoles roles() { return current_control_roles(); }

bool busy(ListeningStatus s) {
  return s == ListeningStatus::Listening || s == ListeningStatus::Processing ||
         s == ListeningStatus::Stopping;
}

void emit_status(const app::AppHandle* handle, const state::RuntimeState& st) {
  (void)app::emit_to_all(handle, state::STATUS_EVENT, vq::json::write(st.status));
}

void emit_newest_log(const app::AppHandle* handle, const state::RuntimeState& st) {
  if (st.log_entries.empty()) return;
  (void)app::emit_to_all(handle, state::LOG_EVENT, vq::json::write(st.log_entries.back()));
}

int64_t whole_ms_since(runtime::Clock& clock, runtime::TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - t).count();
}

// Live translation drops its capture while a dictation runs; speech output stops with the first one.
void pause_translation(const app::AppHandle* handle, const ControlRoles& r) {
  if (translate::PAUSED_BY_DICTATION.exchange(true)) return;
  r.stop_speech_output();
  if (translate::TRANSLATE_ACTIVE.load()) translate::emit_paused_state(handle);
}

void lift_translation_pause(const app::AppHandle* handle) {
  if (translate::PAUSED_BY_DICTATION.exchange(false) && translate::TRANSLATE_ACTIVE.load()) {
    translate::emit_paused_state(handle);
  }
}

struct WarmStart {
  const app::AppHandle* handle;
  state::SharedRuntimeState state;
  uint64_t session;
  uint64_t warmup_delay_ms;
  bool restore_focus;
};

// The key-down thread: opens the microphone while the hot keys confirm the hold, then records.
void warm_start_thread(const WarmStart& w) {
  const FlowEnv env = flow_env();
  const ControlRoles r = roles();
  runtime::Clock& clock = *env.clock;
  pause_translation(w.handle, r);
  bool moved = false;
  {
    auto guard = w.state->lock();
    moved = guard->session != w.session;
    if (moved) {
      end_prewarm(w.session);
    } else {
      r.media_pause_if_playing();
    }
  }
  if (moved) {
    lift_translation_pause(w.handle);
    return;
  }
  std::optional<input_target::InputTarget> target;
  if (w.restore_focus) target = r.capture_target();

  const audio::StopFlag stop = audio::borrow_stop_flag(STOP_ATOMIC);
  const runtime::TimePoint t0 = clock.now();
  vq::Result<audio::ContinuousRecorder> mic = r.open_microphone(stop);
  if (mic) env.dbg("MIC-INIT " + std::to_string(whole_ms_since(clock, t0)) + "ms (keydown→stream started)");

  const runtime::TimePoint t1 = clock.now();
  bool warmup_shown = false;
  uint64_t warmup_gen = 0;  // the generation the warm-up pill's show left
  enum class Wait { Poll, Go, Cancelled, Moved };
  for (uint64_t n = 0;; ++n) {
    Wait seen = Wait::Poll;
    {
      auto guard = w.state->lock();
      if (guard->session != w.session) {
        end_prewarm(w.session);
        seen = Wait::Moved;
      } else if (PREWARM_CANCEL.load()) {
        PREWARM_ACTIVE.store(false);
        if (warmup_shown) overlay::overlay_warmup_hide(w.handle, warmup_gen);
        seen = Wait::Cancelled;
      } else if (PREWARM_GO.load()) {
        seen = Wait::Go;
      } else {
        const int64_t waited = whole_ms_since(clock, t1);
        if (mic && !warmup_shown && waited >= 0 && static_cast<uint64_t>(waited) >= w.warmup_delay_ms) {
          env.dbg("OVERLAY water-drop shown +" + std::to_string(waited) + "ms after keydown");
          warmup_gen = overlay::overlay_warmup_show(w.handle);
          warmup_shown = true;
        }
      }
    }
    // Whoever moved the session id owns the clean-up.
    if (seen == Wait::Moved) return lift_translation_pause(w.handle);
    if (seen == Wait::Cancelled) {
      r.media_resume_if_we_paused();
      return lift_translation_pause(w.handle);
    }
    if (seen == Wait::Go) break;
    if (warmup_shown && mic && n % PREWARM_LEVEL_EVERY == 0) emit_ui_amplitude(w.handle, mic->level());
    clock.sleep_for(PREWARM_POLL);
  }

  enum class Go { Record, Failed, Abandoned, Dropped };
  Go go = Go::Record;
  {
    auto guard = w.state->lock();
    if (guard->session != w.session) {
      end_prewarm(w.session);
      go = Go::Dropped;
    } else {
      PREWARM_ACTIVE.store(false);
      if (!mic) {
        go = Go::Failed;
      } else if (STOP_ATOMIC.load() || RECORDING_CANCELLED.load()) {
        // Released or cancelled between the go and this point.
        if (warmup_shown) overlay::overlay_warmup_hide(w.handle, warmup_gen);
        go = Go::Abandoned;
      } else if (busy(guard->status)) {
        go = Go::Dropped;
      } else {
        guard->stop = false;
        guard->status = ListeningStatus::Listening;
        guard->log(state::LogLevel::Info, RECORDING_STARTED_LOG);
        emit_status(w.handle, *guard);
        emit_newest_log(w.handle, *guard);
      }
    }
  }
  if (go == Go::Failed) report_recording_failure(w.handle, w.state, w.session, mic.error());
  if (go == Go::Abandoned) r.media_resume_if_we_paused();
  if (go != Go::Record) return lift_translation_pause(w.handle);
  set_current_mode(Mode::Input);
  if (!warmup_shown) {
    env.dbg("OVERLAY water-drop shown +" + std::to_string(whole_ms_since(clock, t1)) +
            "ms after keydown (post-GO)");
    overlay::show_overlay(w.handle);
  }
  run_input_recording_inner(w.handle, w.state, w.session, std::move(*mic), std::move(target));
  lift_translation_pause(w.handle);
}

// The tray and command start's thread: no warm-up pill and no go/cancel wait.
void recording_thread(const app::AppHandle* handle, const state::SharedRuntimeState& state, uint64_t session,
                      std::optional<input_target::InputTarget> target) {
  const ControlRoles r = roles();
  pause_translation(handle, r);
  vq::Result<audio::ContinuousRecorder> mic = r.open_microphone(audio::borrow_stop_flag(STOP_ATOMIC));
  if (!mic) {
    report_recording_failure(handle, state, session, mic.error());
  } else {
    run_input_recording_inner(handle, state, session, std::move(*mic), std::move(target));
  }
  lift_translation_pause(handle);
}

struct EngineAndPlan {
  settings::SttProvider provider;
  std::optional<std::string> model_id;
};

void prewarm_engine(const app::AppHandle* handle, local_stt::Engine engine) {
  if (local_stt::ensure_ready(handle, engine)) emit_stt_state(handle, engine);
}

}  // namespace

void install_recording_session(RunInputRecordingInner run) {
  std::lock_guard lock(g_mu);
  g_session = std::move(run);
}

void run_input_recording_inner(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                               uint64_t session, audio::ContinuousRecorder recorder,
                               std::optional<input_target::InputTarget> target) {
  RunInputRecordingInner run;
  {
    std::lock_guard lock(g_mu);
    run = g_session;
  }
  if (run) {
    run(handle, state, session, std::move(recorder), std::move(target));
    return;
  }
  {
    // Nothing records: close the microphone before the status says the dictation is over.
    audio::ContinuousRecorder closing = std::move(recorder);
  }
  auto guard = state->lock();
  if (guard->session != session || !busy(guard->status)) return;
  guard->status = ListeningStatus::Idle;
  emit_status(handle, *guard);
}

ControlRoles process_control_roles() {
  ControlRoles r;
  r.open_microphone = [](const audio::StopFlag& stop) { return audio::acquire(stop); };
  r.capture_target = []() -> std::optional<input_target::InputTarget> {
    auto d = desktop::process_desktop();
    if (!d) return std::nullopt;
    return input_target::InputTarget::capture(*d);
  };
  r.stop_speech_output = [] {
    // What was scheduled is dropped; the speech queue's stall check then ends the utterance it waited on.
    if (platform::Platform* p = platform::current()) p->speech_player().stop_player();
  };
  r.media_pause_if_playing = [] { media::pause_if_playing_async(); };
  r.media_resume_if_we_paused = [] { media::resume_if_we_paused(); };
  r.play_cue = [](std::string_view cue) { sounds::play(cue); };
  r.classify_failure = [](const vq::Error& error) {
    platform::Platform* p = platform::current();
    // Without a platform there is no sound system to record from.
    return p ? audio::classify(error, p->audio_input()) : audio::RecordingError::NoMicrophone;
  };
  r.engine_state = [](local_stt::Engine engine) { return local_stt::status(engine); };
  r.prewarm_models = prewarm_dictation_models_now;
  r.dismiss_review = [] { return false; };
  r.abandon_transcription = [] {};
  return r;
}

void install_control_roles(ControlRoles r) {
  std::lock_guard lock(g_mu);
  g_roles = std::move(r);
}

void reset_control_roles_for_tests() { install_control_roles({}); }

void prewarm_dictation_models_now(const app::AppHandle* handle) {
  const EngineAndPlan plan = settings::with_settings([](const settings::UserSettings& s) {
    auto p = model_plan(s);
    return EngineAndPlan{preset::dictation_stt(s), p ? std::optional(p->model_id) : std::nullopt};
  });
  if (auto engine = preset::engine_of(plan.provider)) {
    prewarm_engine(handle, *engine);
    if (auto live = local_stt::live_engine(*engine); live && live->borrowed)
      prewarm_engine(handle, live->engine);
  }
  // Cloud text models need no loading.
  if (plan.model_id && preset::resolve_text_model(*plan.model_id).kind == preset::TextModel::Kind::Local) {
    (void)local_llm::ensure_variant_loaded(handle, *plan.model_id);
  }
}

bool dictation_is_allowed() {
  return settings::with_settings([](const settings::UserSettings& s) { return s.general.onboarded; }) ||
         DICTATION_UNLOCKED.load();
}

void prewarm_dictation_models(const app::AppHandle* handle) {
  if (models_prewarm::IN_FLIGHT.exchange(true)) return;
  auto work = roles().prewarm_models;
  flow_env().spawn([handle, work = std::move(work)] {
    struct Done {
      ~Done() { models_prewarm::IN_FLIGHT.store(false); }
    } done;
    work(handle);
  });
}

vq::Result<void> start_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state) {
  if (!dictation_is_allowed()) return vq::fail(std::string(ONBOARDING_REQUIRED));
  // The hold key is down and its warm start waits: this start is its go.
  if (PREWARM_ACTIVE.load()) {
    PREWARM_GO.store(true);
    return {};
  }
  prewarm_dictation_models(handle);
  uint64_t session = 0;
  {
    auto guard = state->lock();
    // Asked again under the lock: a key-down may have begun its warm start since, and moving the session
    // on now would leave that warm start without its go.
    if (PREWARM_ACTIVE.load()) {
      PREWARM_GO.store(true);
      return {};
    }
    if (busy(guard->status)) return {};
    STOP_ATOMIC.store(false);
    RECORDING_CANCELLED.store(false);
    session = ++guard->session;
    QUICK_SEND.store(0);
    guard->stop = false;
    guard->status = ListeningStatus::Listening;
    guard->log(state::LogLevel::Info, RECORDING_STARTED_LOG);
    emit_status(handle, *guard);
    emit_newest_log(handle, *guard);
  }
  const ControlRoles r = roles();
  const bool restore =
      settings::with_settings([](const settings::UserSettings& s) { return s.output.restore_focus; });
  std::optional<input_target::InputTarget> target;
  if (restore) target = r.capture_target();
  set_current_mode(Mode::Input);
  {
    auto guard = state->lock();
    if (guard->session != session) return {};
    overlay::show_overlay(handle);
    r.media_pause_if_playing();
  }
  flow_env().spawn([handle, state, session, target = std::move(target)]() mutable {
    recording_thread(handle, state, session, std::move(target));
  });
  return {};
}

void stop_listening_with_app(const app::AppHandle* handle, const state::SharedRuntimeState& state) {
  control::stop_recording(state, handle, std::nullopt);
}

void report_recording_failure(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                              uint64_t session, const vq::Error& error) {
  const ControlRoles r = roles();
  const audio::RecordingError kind = r.classify_failure(error);
  auto guard = state->lock();
  // A stale or cancelled dictation's failure is not shown.
  if (guard->session != session || RECORDING_CANCELLED.load()) return;
  r.media_resume_if_we_paused();
  guard->log(state::LogLevel::Error, "Audio error: " + error.message());
  emit_newest_log(handle, *guard);
  r.play_cue("failed");
  show_input_failure(handle, state, *guard, audio::recording_error_wire(kind));
}

void show_input_failure(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                        state::RuntimeState& locked, std::string_view code) {
  locked.status = ListeningStatus::Failed;
  (void)app::emit_to_all(handle, OVERLAY_ERROR_EVENT, std::string(code));
  emit_status(handle, locked);
  (void)app::emit_to_all(handle, MIC_READY_EVENT, true);
  overlay::show_overlay(handle);
  const uint64_t gen = overlay::hide_generation();
  locked.failure_overlay_gen = gen;
  flow_env().timers->post_after(FAILURE_RESET, [handle, state, gen] {
    auto guard = state->lock();
    // A new dictation, or anything the overlay did since, leaves the status alone.
    if (guard->status != ListeningStatus::Failed || overlay::hide_generation() != gen) return;
    guard->failure_overlay_gen.reset();
    guard->status = ListeningStatus::Idle;
    emit_status(handle, *guard);
    overlay::hide_overlay(handle);
  });
}

namespace control {

bool prewarm_input_recording(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                             uint64_t warmup_delay_ms) {
  const FlowEnv env = flow_env();
  if (!dictation_is_allowed()) {
    env.dbg("PREWARM refused: dictation locked (onboarding not finished)");
    logging::info("Hold not taken: dictation is locked until onboarding is finished");
    return false;
  }
  const settings::SttProvider provider = settings::with_settings(preset::dictation_stt);
  if (auto engine = preset::engine_of(provider)) {
    const auto kind = roles().engine_state(*engine).kind;
    if (kind != model_state::ModelState::Kind::Downloaded && kind != model_state::ModelState::Kind::Ready) {
      env.dbg("PREWARM refused: speech model not installed yet");
      logging::info("Hold not taken: the speech model is not installed yet");
      return false;
    }
  }
  // Before the busy test: a press refused as busy still warms the models.
  prewarm_dictation_models(handle);
  uint64_t session = 0;  // stays 0 when busy (a session id is never 0 once taken)
  {
    auto guard = state->lock();
    if (!busy(guard->status)) {
      session = ++guard->session;
      PREWARM_CANCEL.store(false);
      PREWARM_GO.store(false);
      STOP_ATOMIC.store(false);
      PREWARM_ACTIVE.store(true);
      PREWARM_OWNER.store(session);
      QUICK_SEND.store(0);
      RECORDING_CANCELLED.store(false);
    }
  }
  if (session == 0) {
    // The hot keys ask before they press on: a dictation began since. Said outside the lock (the log's
    // listener takes it).
    logging::info("Hold not taken: the last dictation is still being processed");
    return false;
  }
  const bool restore =
      settings::with_settings([](const settings::UserSettings& s) { return s.output.restore_focus; });
  env.spawn([w = WarmStart{handle, state, session, warmup_delay_ms, restore}] { warm_start_thread(w); });
  return true;
}

void prewarm_cancel() {
  PREWARM_CANCEL.store(true);
  (void)input_focus::next_generation();
}

void stop_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                    std::optional<uint64_t> send) {
  if (send) QUICK_SEND.store(quick_send_word(*send));
  STOP_ATOMIC.store(true);
  auto guard = state->lock();
  guard->stop = true;
  // Only a recording that listens is taken to processing and says so. A stop that comes after its
  // dictation already went on without it (the microphone dropped mid-hold and the recording was
  // processed from there, or it has ended) adds no line after that dictation's end.
  const bool listening = guard->status == ListeningStatus::Listening;
  if (listening) {
    guard->status = ListeningStatus::Processing;
    guard->log(state::LogLevel::Info, PROCESSING_LOG);
  }
  emit_status(handle, *guard);
  if (listening) emit_newest_log(handle, *guard);
}

void cancel_active_recording(const state::SharedRuntimeState& state, const app::AppHandle* handle,
                             const std::string& reason) {
  const ControlRoles r = roles();
  // Set before the session id moves, so a thread that sees the new id also sees the cancel.
  RECORDING_CANCELLED.store(true);
  QUICK_SEND.store(0);
  (void)input_focus::next_generation();
  STOP_ATOMIC.store(true);
  {
    auto guard = state->lock();
    ++guard->session;
    r.media_resume_if_we_paused();
    PREWARM_ACTIVE.store(false);
    guard->stop = true;
    guard->status = ListeningStatus::Idle;
    guard->log(state::LogLevel::Info, reason);
    if (handle) {
      emit_status(handle, *guard);
      emit_newest_log(handle, *guard);
      overlay::hide_overlay(handle);
    }
  }
  // A transcription still under way would go on sending the windows its partial texts and progress: it
  // is abandoned (a cloud request cancelled).
  r.abandon_transcription();
  // A correction review the final stage still waits on would hold its thread and the microphone: the
  // cancel ends it as dismissed (the text stays as it was).
  (void)r.dismiss_review();
}

}  // namespace control

void fill_control_hooks(FlowHooks& hooks) {
  hooks.prewarm_input_recording = control::prewarm_input_recording;
  hooks.prewarm_cancel = control::prewarm_cancel;
  hooks.stop_recording = [](const state::SharedRuntimeState& state, const app::AppHandle* handle,
                            std::optional<uint64_t> send) { control::stop_recording(state, handle, send); };
  hooks.cancel_active_recording = control::cancel_active_recording;
  hooks.show_overlay_hint = [](const app::AppHandle* handle, const state::SharedRuntimeState& state,
                               const std::string& hint) { overlay::show_overlay_hint(handle, state, hint); };
}

}  // namespace dictation_pipeline
