// Switching live translation on and off. `toggle` is the one entry (the translate key, the tray entry and
// the command `toggle_translate`): it returns at once and does its work on a short-lived thread, because the
// preflight's keychain read can wait seconds and the key's thread must not. With a session active the work
// stops it; otherwise it starts one: the preflight checks the speech engine and the translation model in
// effect; a refused start shows the translation window with its error code and counts as active until the
// next toggle; an accepted one resets the session state, starts the loaders, creates the record, shows the
// window and starts the session thread that runs the session loop.
//
// Sessions are kept apart by runs: each start makes a run (its own stop flag and a generation number) that
// the session's threads hold. Stop sets the current run's flag and leaves older runs alone; when a loop
// ends, only a loop of the current generation clears the active flag and the amplitude and says "idle",
// and a loop that ended by itself (its run was never stopped) closes its record as stop does: end time,
// pair correction, save or removal, summary; the window and its start error stay. Session ids never
// repeat: an id not above the last one becomes the last + 1.
//
// Thread rules: one mutex serialises the toggles and the loop ends' look at the generation; it is never
// held while the loop runs. `START_ERROR` has a lock of its own. Events are sent, files written and the
// window called with no lock of this module held. Threads are never joined; they end through their run's
// flag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/clock.hpp"
#include "persist/model_state/model_state.hpp"
#include "persist/settings/user_settings.hpp"
#include "persist/state/runtime_state.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "translation/translate/records.hpp"
#include "voxquill/json.hpp"

namespace translate {

inline constexpr std::string_view TRANSLATE_STATUS_EVENT = "voxquill://translate-status";
inline constexpr std::string_view TRANSLATE_ENDED_EVENT = "voxquill://translate-ended";
inline constexpr std::string_view STARTED_LINE = "Translate mode started";
inline constexpr std::string_view STOPPED_LINE = "Translate mode stopped";
inline constexpr std::string_view ENDED_LINE = "Translate mode ended";
inline constexpr std::string_view PUNCT_WARMUP_TEXT = "预热";

// The two role preference lists of the re-decoding passes.
inline constexpr std::array<local_stt::Engine, 5> CONFIRM_ROLE{
    local_stt::Engine::Sensevoice, local_stt::Engine::Paraformer, local_stt::Engine::Funasr,
    local_stt::Engine::Qwen3asr, local_stt::Engine::Whisper};
inline constexpr std::array<local_stt::Engine, 5> FINALIZE_ROLE{
    local_stt::Engine::Qwen3asr, local_stt::Engine::Sensevoice, local_stt::Engine::Paraformer,
    local_stt::Engine::Funasr, local_stt::Engine::Whisper};

using KeyLookup = std::function<std::optional<std::string>(std::string_view provider)>;
using StatusLookup = std::function<model_state::ModelState(local_stt::Engine)>;
using LiveLookup = std::function<std::optional<local_stt::LiveEngine>(local_stt::Engine)>;

// What the preflight reads of the settings, under one lock: the speech engine in effect (as for
// dictation), the cloud speech model id and the translation text-model id by engine mode.
struct PreflightSettings {
  settings::SttProvider speech = settings::SttProvider::OpenAi;
  std::string speech_model_id;
  std::string text_model_id;
};
PreflightSettings preflight_settings(const settings::UserSettings& s);

// The first failing check: the cloud speech model and its key, then the translation model and its key,
// then the on-device engine's state. Nothing when the session may start.
std::optional<TranslateError> preflight(const PreflightSettings& p, const KeyLookup& key,
                                        const StatusLookup& status);
// The code with an upper-case first letter ("SpeechModelNotInstalled").
std::string preflight_debug_name(TranslateError e);

// The engine of a re-decoding role: a cloud engine unchanged; else the first of the list that is
// downloaded or ready; else the engine in effect.
settings::SttProvider role_stt(settings::SttProvider engine, std::span<const local_stt::Engine> list,
                               const StatusLookup& status);
// The engines to prepare at start, in order: the engine in effect alone, or a borrowed offline live
// engine followed by it; empty for a cloud engine.
std::vector<local_stt::Engine> live_engine_list(settings::SttProvider engine, const LiveLookup& live);
// The pair corrected by what was heard: the most frequent script code of the meaningful sources that is
// not the home language (the pair's second piece), a tie going to the code seen first; unchanged when no
// code counts or the pair has no second piece.
std::string correct_language_pair(const TranslateSession& session);

// One session's claim on its threads: they end when `stop` is set; `generation` tells the current run
// from older ones.
struct SessionRun {
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(true);
  uint64_t generation = 0;
  bool stopped() const { return stop->load(); }
};

// Where a session reaches what lies outside this module; unset members are the process's own.
struct SessionEnv {
  // The session loop, run on the session thread; it returns when its run is stopped or its capture ends.
  std::function<void(const app::AppHandle*, const state::SharedRuntimeState&, const SessionRun&)> loop;
  // The translation window (posted to the main thread; the caller does not wait).
  std::function<void(const app::AppHandle*)> show_window;
  std::function<void(const app::AppHandle*)> close_window;
  std::function<void(const app::AppHandle*)> shrink_window_for_card;
  KeyLookup cloud_key;
  StatusLookup engine_status;
  LiveLookup live_engine;
  // Starts a detached thread (the toggle's work, the loaders, the session thread).
  std::function<void(std::function<void()>)> spawn;
  // Runs a task on the async runtime without waiting for it (the summary, the start downloads).
  std::function<void(std::function<void()>)> spawn_task;
  std::function<void(const app::AppHandle*, const TranslateSession&)> summarize;
  std::function<void(const app::AppHandle*)> start_downloads;
  std::function<void(const app::AppHandle*, local_stt::Engine)> load_engine;
  std::function<void(const app::AppHandle*, local_stt::Engine)> prepare_engine;
  std::function<void(const app::AppHandle*, std::string_view variant_id)> load_text_model;
  std::function<void(const app::AppHandle*)> warm_punctuation;
  std::function<void(std::string_view line)> dbg;
  runtime::Clock* clock = nullptr;  // the session ids and times
};
SessionEnv session_env();

// Starts or stops live translation on a short-lived thread; returns at once.
void toggle_session(const app::AppHandle* app, const state::SharedRuntimeState& state);
// The same work on the caller's thread, serialised with every other toggle.
void toggle_now(const app::AppHandle* app, const state::SharedRuntimeState& state);
// Ends the session, if any (also after a refused start, and with none running); never fails, never waits.
void stop_session();

// Stores the code as the start error and sends it as `voxquill://translate-error`.
void publish_start_error(const app::AppHandle* app, TranslateError code);
std::optional<TranslateError> get_translate_start_error();
// The start error as the command answers it: the code's text, or null.
vq::json::Value start_error_value();

// The start downloads: the streaming engine zipformer when it is neither downloaded nor ready (then its
// files checked again), then the punctuation model. Quiet; errors are dropped.
void run_start_downloads(const app::AppHandle* app);

}  // namespace translate
