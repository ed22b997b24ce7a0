// The final stage of the running system: what `FinalStageEnv::process` wires each step to, and the closing
// step on the recording thread.
#include <chrono>
#include <stop_token>
#include <string>
#include <utility>

#include "base/app/events.hpp"
#include "base/data_files/data_files.hpp"
#include "base/desktop/desktop.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "input/app_input/native.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/send_key/send_key.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/state/history.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "speech/local_stt/transcribe.hpp"
#include "voxquill/lexicon.hpp"

namespace dictation_pipeline {
namespace {

// What the stage reads of the settings when it begins.
struct StageSettings {
  settings::SttProvider provider = settings::SttProvider::OpenAi;
  std::string cloud_model;
  settings::RewriteLevel level = settings::RewriteLevel::Polish;
  bool auto_copy = false;
  bool learn = false;
  std::string vocabulary;
};

StageSettings read_stage_settings() {
  return settings::with_settings([](const settings::UserSettings& s) {
    StageSettings out;
    out.provider = preset::dictation_stt(s);
    out.cloud_model = s.provider.online_stt_model;
    out.level = s.output.rewrite_level;
    out.auto_copy = s.output.auto_copy_transcript;
    out.learn = s.output.learn_from_edits;
    out.vocabulary = s.output.custom_vocabulary;
    return out;
  });
}

uint64_t epoch_ms_of(runtime::Clock& clock) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

void emit_newest_log(const app::AppHandle* handle, const state::RuntimeState& st) {
  if (st.log_entries.empty()) return;
  (void)app::emit_to_all(handle, state::LOG_EVENT,
                         vq::json::Codec<state::LogEntry>::write(st.log_entries.back()));
}

}  // namespace

FinalStageEnv FinalStageEnv::process(const HandOver& handover) {
  FinalStageEnv env;
  const FlowEnv flow = flow_env();
  runtime::Clock* clock = flow.clock;
  const app::AppHandle* app = handover.app;
  const HandOver* h = &handover;
  const std::optional<desktop::Desktop> desktop = flow_desktop();
  const StageSettings read = read_stage_settings();
  // Read apart from the settings above: the hint takes the settings lock itself.
  const std::optional<std::string> language = local_stt::cloud_language_hint();

  env.clock = clock;
  env.level = read.level;
  env.auto_copy = read.auto_copy;
  env.transcribe = [app, h, read, language](std::vector<int16_t> samples, bool partials,
                                            std::stop_token stop) {
    local_stt::TranscribeRequest request;
    request.model_id = read.cloud_model;
    request.samples = std::move(samples);
    request.prompt = h->stt_prompt;
    // Without a handle the engine sends no partial texts.
    request.handle = partials ? app : nullptr;
    request.cloud_language = language;
    request.provider = read.provider;
    request.stop = std::move(stop);
    return local_stt::transcribe_impl(std::move(request));
  };
  env.rewrite = [clock](std::string_view text, const std::optional<std::string>& bundle_id) {
    RewriteEnv rewrite_env;
    rewrite_env.clock = clock;
    return rewrite_segment(text, bundle_id, rewrite_env);
  };
  env.emit = [app](const std::string& event, const vq::json::Value& payload) {
    // The stage's own events (progress, texts, the rewrite's outcome) are the overlay's alone.
    if (event == PROGRESS_EVENT || event == "voxquill://transcript-partial" ||
        event == "voxquill://rewrite-outcome") {
      (void)app::emit_to_window(app, STAGE_WINDOW, event, payload);
    } else {
      (void)app::emit_to_all(app, event, payload);
    }
  };
  env.stage = [app](const std::string& stage) { emit_stage(app, stage); };
  env.progress = [app](uint64_t samples) { return emit_smooth_progress(app, samples, 0.05, 0.7); };
  env.dbg = [dbg = flow.dbg](const std::string& line) {
    if (dbg) dbg(line);
  };
  env.log = [app, state = handover.state](const std::string& line) {
    state::log_and_emit(*state, app, state::LogLevel::Info, line);
  };
  env.landing_bundle_id = [h, desktop] { return dictation_pipeline::landing_bundle_id(h->target, desktop); };
  env.frontmost_app = [desktop]() -> std::optional<TargetApp> {
    if (!desktop) return std::nullopt;
    auto front = app_input::frontmost_app_info(*desktop);
    if (!front) return std::nullopt;
    return TargetApp{front->name, front->bundle_id};
  };
  env.epoch_ms = [clock] { return epoch_ms_of(*clock); };
  env.suspects = [vocabulary = read.vocabulary](const std::string& text,
                                                const std::vector<corrections::LearnedCorrection>& rules) {
    const std::vector<std::string> terms = lexicon::parse_user_entries(vocabulary).terms;
    return corrections::detect_candidate_suspects(text, terms, rules);
  };
  env.record_activity = [app, state = handover.state](const std::string& text, const std::string& unrewritten,
                                                      const std::optional<TargetApp>& target) {
    state::record_activity(app, *state, text, target ? std::optional(target->name) : std::nullopt,
                           unrewritten, target ? std::optional(target->bundle_id) : std::nullopt);
  };
  env.paste = [h, desktop, clock, dbg = flow.dbg](const PasteRequest& request) {
    if (!desktop) return app_input::PasteResult{false, app_input::PasteOutcome::Failed};
    // Ended by its shortcut (a hands-free dictation): the snapshot and the stroke wait until the keys of
    // that press are up, as a key the hot keys took keeps the keyboard theirs while it is down.
    if (END_KEYS_DOWN.load()) {
      const auto from = clock->now();
      const bool up = wait_end_keys_up(*clock, END_KEYS_WAIT);
      if (dbg)
        dbg("PASTE waited " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock->now() - from).count()) +
            " ms for the ending keys" + (up ? "" : " (still down)"));
    }
    // The captured application when there is one, else whatever is in front at the paste.
    app_input::PasteTarget target = app_input::FrontmostTarget{};
    if (h->target) target = app_input::ProcessPasteTarget{h->target->process};
    const auto policy = request.restore_clipboard ? app_input::ClipboardPolicy::KeepUnlessPasted
                                                  : app_input::ClipboardPolicy::Keep;
    return app_input::paste_text(*desktop, request.text, policy, target, request.guard,
                                 [&](const ax_text::Element& field, const std::string& value) {
                                   ConfirmedPaste where;
                                   // A confirmed paste went to the process in front.
                                   if (h->target && h->target->process) {
                                     where.pid = h->target->process->pid;
                                   } else if (auto front = app_input::frontmost_app_info(*desktop)) {
                                     where.pid = front->pid;
                                   }
                                   where.field = field;
                                   where.value = value;
                                   if (request.on_pasted) request.on_pasted(where);
                                 });
  };
  env.send_keys = [desktop](uint64_t combination, const ConfirmedPaste& where, const std::string& text,
                            const app_input::Guard& guard) {
    if (!desktop) return;
    send_key::SendTarget target;
    target.field = where.field;
    target.confirmed_value = where.value;
    target.pid = where.pid;
    target.pasted = text;
    // A sent combination ends the learning watch of the paste before it.
    target.before_send = [] { (void)learning::advance_newest_paste(); };
    send_key::send(*desktop, send_key::memory(), combination, target, guard);
  };
  env.watch_paste = [app, learn = read.learn, state = handover.state](const ConfirmedPaste& where,
                                                                      const std::string& text) {
    learning::watch_paste(app, where.pid, where.field ? FieldElement(where.field->ref()) : nullptr, text,
                          learn, state);
  };
  env.missing_text_key = [](const std::string& model_id) -> std::optional<std::string> {
    const preset::TextModel model = preset::resolve_text_model(model_id);
    if (!model.is_cloud()) return std::nullopt;
    const std::string_view provider = model.kind == preset::TextModel::Kind::Groq ? "groq" : "openai";
    if (cloud_keys::cloud_key_status(provider)) return std::nullopt;
    return cloud_keys::env_var_name(provider);
  };
  if (auto folder = data_files::app_data_file(app, "recordings")) env.recordings_folder = folder->string();
  env.save_recording = [app, clock, spawn = flow.spawn](std::vector<int16_t> samples,
                                                        recordings::RecordingMetadata metadata) {
    recordings::save_if_enabled(true, data_files::app_data_file(app, "recordings"), std::move(samples),
                                std::move(metadata), *clock, spawn);
  };
  return env;
}

FinishOutcome finish_dictation(HandOver& in) { return finish_dictation(in, FinalStageEnv::process(in)); }

void close_dictation(const HandOver& handover, const FinishOutcome& outcome) {
  // A cancel, a newer dictation or a reset did its own clean-up.
  if (handover.state->lock()->session != handover.session) return;
  const ControlRoles roles = current_control_roles();
  const app::AppHandle* app = handover.app;
  auto guard = handover.state->lock();
  if (guard->session != handover.session) return;
  if (outcome.error) {
    guard->log(state::LogLevel::Error, "Failed: " + *outcome.error);
    emit_newest_log(app, *guard);
  }
  roles.media_resume_if_we_paused();
  if (outcome.failure_code) {
    // The paste did not land: the dictation ends with a "Failed: " line saying so and where the text is, as
    // one that failed earlier says why.
    guard->log(state::LogLevel::Error, *outcome.failure_code == "pasteCopied"
                                           ? "Failed: could not paste; the text is on the clipboard"
                                           : "Failed: could not paste or copy; the text is in the history");
    emit_newest_log(app, *guard);
    roles.play_cue("failed");
    show_input_failure(app, handover.state, *guard, *outcome.failure_code);
    return;
  }
  const bool done = !outcome.error;
  roles.play_cue(done ? "done" : "failed");
  // A failure without a code stays on the status until the next dictation starts.
  guard->status = done ? state::ListeningStatus::Idle : state::ListeningStatus::Failed;
  guard->log(state::LogLevel::Info, done ? "Ready" : "Failed");
  (void)app::emit_to_all(app, state::STATUS_EVENT,
                         vq::json::Codec<state::ListeningStatus>::write(guard->status));
  emit_newest_log(app, *guard);
  overlay::hide_overlay(app);
}

}  // namespace dictation_pipeline
