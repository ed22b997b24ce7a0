#include "translation/translate/session.hpp"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/app/events.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/thread_name.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/preset/preset.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/install.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/engine_labels.hpp"
#include "translation/translate/loop.hpp"
#include "translation/translate/session_seams.hpp"
#include "translation/translate/session_testing.hpp"
#include "translation/translate/speak.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/summary.hpp"
#include "translation/translate/window_calls.hpp"
#include "voxquill/cloud_stt.hpp"
#include "voxquill/cloud_text.hpp"
#include "voxquill/script.hpp"

namespace translate {

using model_state::ModelState;
using Kind = model_state::ModelState::Kind;

PreflightSettings preflight_settings(const settings::UserSettings& s) {
  return {preset::dictation_stt(s), s.provider.online_stt_model, preset::translation_provider(s)};
}

std::optional<TranslateError> preflight(const PreflightSettings& p, const KeyLookup& key,
                                        const StatusLookup& status) {
  if (speech_engine::is_cloud_stt(p.speech)) {
    auto model = cloud_stt::resolve(p.speech_model_id);
    if (!model) return TranslateError::InvalidCloudSpeechModel;
    if (!key(provider_name(model->provider))) return TranslateError::MissingCloudSpeechKey;
  }
  const std::string& id = p.text_model_id;
  if (id == "off") return TranslateError::TranslationModelDisabled;
  if (id != "local" && !local_llm::LlmVariant::from_id(id)) {
    auto cloud_model = cloud_text::resolve(id);
    if (!cloud_model) return TranslateError::InvalidCloudTranslationModel;
    if (!key(provider_name(cloud_model->provider))) return TranslateError::MissingCloudTranslationKey;
  }
  if (auto engine = local_stt::Engine::of_provider(p.speech)) {
    switch (status(*engine).kind) {
      case Kind::NotInstalled:
        return TranslateError::SpeechModelNotInstalled;
      case Kind::Downloaded:
        return TranslateError::SpeechModelNotLoaded;
      case Kind::Downloading:
      case Kind::Loading:
      case Kind::Error:
        return TranslateError::SpeechModelNotReady;
      case Kind::Ready:
        break;
    }
  }
  return std::nullopt;
}

std::string preflight_debug_name(TranslateError e) {
  std::string name(translate_error_name(e));
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 'a' + 'A');
  return name;
}

namespace {

bool installed(const ModelState& s) { return s.kind == Kind::Downloaded || s.kind == Kind::Ready; }

}  // namespace

settings::SttProvider role_stt(settings::SttProvider engine, std::span<const local_stt::Engine> list,
                               const StatusLookup& status) {
  if (speech_engine::is_cloud_stt(engine)) return engine;
  for (local_stt::Engine e : list) {
    if (installed(status(e))) return e.stt_provider();
  }
  return engine;
}

std::vector<local_stt::Engine> live_engine_list(settings::SttProvider engine, const LiveLookup& live) {
  std::vector<local_stt::Engine> list;
  const auto own = local_stt::Engine::of_provider(engine);
  if (!own) return list;
  const auto preview = live(*own);
  if (!preview) {
    list.push_back(*own);
  } else if (!preview->engine.is_streaming()) {
    list.push_back(preview->engine);
  }
  list.push_back(*own);
  std::vector<local_stt::Engine> unique;
  for (local_stt::Engine e : list) {
    if (unique.empty() || unique.back() != e) unique.push_back(e);
  }
  return unique;
}

namespace {

std::string_view script_code(script::Script s) {
  switch (s) {
    case script::Script::Han:
      return "zh";
    case script::Script::Kana:
      return "ja";
    case script::Script::Hangul:
      return "ko";
    case script::Script::Cyrillic:
      return "ru";
    default:
      return "en";
  }
}

}  // namespace

std::string correct_language_pair(const TranslateSession& session) {
  const std::string& pair = session.language_pair;
  const size_t first = pair.find('-');
  if (first == std::string::npos) return pair;
  const size_t second = pair.find('-', first + 1);
  const std::string home =
      pair.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  if (home.empty()) return pair;
  // Counts in the order the codes were first seen, so that a tie goes to the first.
  std::vector<std::pair<std::string_view, size_t>> counts;
  for (const SessionSegment& seg : session.segments) {
    if (!has_meaningful_content(seg.source)) continue;
    const std::string_view code = script_code(script::dominant_script(seg.source));
    if (code == home) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == code; });
    if (it == counts.end()) {
      counts.emplace_back(code, 1);
    } else {
      ++it->second;
    }
  }
  if (counts.empty()) return pair;
  const auto* best = &counts.front();
  for (const auto& c : counts) {
    if (c.second > best->second) best = &c;
  }
  return std::string(best->first) + "-" + home;
}

namespace {

void spawn_or_die(std::function<void()> body) {
  try {
    runtime::named_thread("translate", std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

SessionEnv process_env() {
  SessionEnv e;
  e.loop = [](const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run) {
    translate_loop(app, state, run);
  };
  e.show_window = show_window;
  e.close_window = close_window;
  e.shrink_window_for_card = shrink_window_for_card;
  e.cloud_key = [](std::string_view provider) { return cloud_keys::cloud_key(provider); };
  e.engine_status = [](local_stt::Engine engine) { return local_stt::status(engine); };
  e.live_engine = [](local_stt::Engine engine) { return local_stt::live_engine(engine); };
  e.spawn = spawn_or_die;
  e.spawn_task = [](std::function<void()> task) {
    (void)runtime::blocking_pool().spawn_blocking(std::move(task));
  };
  e.summarize = [](const app::AppHandle* app, const TranslateSession& s) { summarize_session(app, s); };
  e.start_downloads = run_start_downloads;
  e.load_engine = [](const app::AppHandle* app, local_stt::Engine engine) {
    if (auto r = local_stt::load_model(app, engine); !r) {
      std::fprintf(stderr, "[translate] role engine load failed (%.*s): %s\n",
                   static_cast<int>(engine.id().size()), engine.id().data(), r.error().message().c_str());
    }
  };
  e.prepare_engine = [](const app::AppHandle* app, local_stt::Engine engine) {
    (void)local_stt::ensure_ready(app, engine);
  };
  e.load_text_model = [](const app::AppHandle* app, std::string_view id) {
    (void)local_llm::ensure_variant_loaded(app, id);
  };
  e.warm_punctuation = [](const app::AppHandle* app) { (void)local_stt::punctuate(app, PUNCT_WARMUP_TEXT); };
  e.dbg = [](std::string_view line) { logging::dbg_log(line); };
  e.clock = &runtime::real_clock();
  return e;
}

std::mutex g_env_mu;
std::optional<SessionEnv> g_env;

std::mutex g_toggle_mu;  // serialises the toggles and the loop ends' look at the generation
SessionRun g_run;        // the current run; guarded by g_toggle_mu
uint64_t g_generation = 0;
uint64_t g_last_id = 0;

std::mutex g_error_mu;
std::optional<TranslateError> g_start_error;

void clear_start_error() {
  std::lock_guard lock(g_error_mu);
  g_start_error.reset();
}

void emit(const app::AppHandle* app, std::string_view event, const vq::json::Value& payload) {
  if (app) (void)app::emit_to_all(app, event, payload);
}

void log_line(const app::AppHandle* app, const state::SharedRuntimeState& state, std::string_view line) {
  if (state) state::log_and_emit(*state, app, state::LogLevel::Info, line);
}

uint64_t epoch_ms(const runtime::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Stop's steps 6, 7 and 9, also used by a loop that ended by itself: end time, pair correction, save or
// removal, summary. True when the record was stored (its id in `stored_id`): its file was written. A failed
// save leaves the file as an earlier write left it (if any) and starts no summary, which would read it.
bool close_record(const app::AppHandle* app, const SessionEnv& env, std::optional<std::string>& stored_id,
                  bool& had_record) {
  const uint64_t now = epoch_ms(*env.clock);
  std::optional<SessionCopy> taken = CURRENT_SESSION.take();
  had_record = taken.has_value();
  if (!taken) return false;
  taken->session.ended_at = now;
  taken->session.language_pair = correct_language_pair(taken->session);
  if (taken->session.segments.empty()) {
    (void)remove_session_file(app, taken->session.id, taken->revision);
    return false;
  }
  if (!save_session_to_disk(app, *taken)) return false;
  stored_id = taken->session.id;
  env.spawn_task(
      [app, summarize = env.summarize, session = std::move(taken->session)] { summarize(app, session); });
  return true;
}

// Ends the current run; with g_toggle_mu held.
void stop_locked(const app::AppHandle* app, const SessionEnv& env) {
  clear_start_error();
  g_run.stop->store(true);
  TRANSLATE_ACTIVE.store(false);
  audio::stop_speech();
  if (app) end_open_segments(app);
  if (PAUSED_BY_USER.exchange(false)) emit_paused_state(app);
  std::optional<std::string> stored_id;
  bool had_record = false;
  const bool stored = close_record(app, env, stored_id, had_record);
  if (!app) return;
  if (stored) {
    emit(app, TRANSLATE_ENDED_EVENT, vq::json::Value(*stored_id));
    env.shrink_window_for_card(app);
  } else {
    env.close_window(app);
  }
  emit(app, TRANSLATE_STATUS_EVENT, vq::json::Value("idle"));
  emit(app, TRANSLATE_SESSION_SAVED_EVENT, vq::json::Value());
}

// The session thread's end of the loop.
void loop_ended(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionRun& run,
                const SessionEnv& env) {
  bool current = false;
  bool ended_by_itself = false;
  {
    std::lock_guard lock(g_toggle_mu);
    current = run.generation == g_generation;
    if (current) {
      ended_by_itself = !run.stop->exchange(true);
      TRANSLATE_ACTIVE.store(false);
      dictation_pipeline::reset_current_amplitude();
    }
  }
  if (current) {
    if (ended_by_itself) {
      // Closed as stop closes it, but the window and its error stay as they are: no ended event, no card.
      std::optional<std::string> stored_id;
      bool had_record = false;
      (void)close_record(app, env, stored_id, had_record);
    }
    emit(app, TRANSLATE_STATUS_EVENT, vq::json::Value("idle"));
  }
  log_line(app, state, ENDED_LINE);
}

void start_locked(const app::AppHandle* app, const state::SharedRuntimeState& state, const SessionEnv& env) {
  clear_start_error();
  const PreflightSettings p = settings::with_settings(preflight_settings);
  if (auto code = preflight(p, env.cloud_key, env.engine_status)) {
    env.dbg("TRANSLATE-PREFLIGHT " + preflight_debug_name(*code));
    // A run of its own, without threads: a stopped session's loop that ends now finds its generation
    // stale and leaves the shown error and the active flag alone.
    g_run = SessionRun{};
    g_run.generation = ++g_generation;
    env.show_window(app);
    emit(app, TRANSLATE_STATUS_EVENT, vq::json::Value("active"));
    publish_start_error(app, *code);
    TRANSLATE_ACTIVE.store(true);
    return;
  }
  TRANSLATE_ACTIVE.store(true);
  SessionRun run;
  run.stop = std::make_shared<std::atomic<bool>>(false);
  run.generation = ++g_generation;
  g_run = run;
  if (PAUSED_BY_USER.exchange(false)) emit_paused_state(app);
  INTERPRET.store(
      settings::with_settings([](const settings::UserSettings& s) { return s.translate.interpret; }));
  clear_open_segments();
  reset_spoken_state();

  env.spawn_task([app, downloads = env.start_downloads] { downloads(app); });
  env.spawn([app, env] {
    const settings::SttProvider engine = settings::with_settings(preset::dictation_stt);
    for (const auto& list : {std::span<const local_stt::Engine>(CONFIRM_ROLE),
                             std::span<const local_stt::Engine>(FINALIZE_ROLE)}) {
      const auto role = local_stt::Engine::of_provider(role_stt(engine, list, env.engine_status));
      if (role && env.engine_status(*role).kind != Kind::Ready) {
        env.dbg("ROLE-LOAD " + std::string(role->id()));
        env.load_engine(app, *role);
      }
    }
    env.warm_punctuation(app);
  });
  const preset::TextModel text = preset::resolve_text_model(p.text_model_id);
  if (text.kind == preset::TextModel::Kind::Local && app) {
    env.spawn([app, load = env.load_text_model, id = text.model] { load(app, id); });
  }
  const auto engines = live_engine_list(p.speech, env.live_engine);
  if (!engines.empty() && app) {
    env.spawn([app, prepare = env.prepare_engine, engines] {
      for (local_stt::Engine e : engines) prepare(app, e);
    });
  }

  struct Labels {
    std::string pair;
    EngineLabels labels;
  };
  const Labels l = settings::with_settings([](const settings::UserSettings& s) {
    return Labels{s.translate.language_pair, effective_engine_labels(s)};
  });
  // Ids come from the clock; one not above the last would name the previous session's file.
  uint64_t id = epoch_ms(*env.clock);
  if (id <= g_last_id) id = g_last_id + 1;
  g_last_id = id;
  TranslateSession session;
  session.id = std::to_string(id);
  session.started_at = epoch_ms(*env.clock);
  session.language_pair = l.pair;
  session.model = l.labels.model;
  session.stt_engine = l.labels.speech;
  CURRENT_SESSION.start(std::move(session));
  LATENCY_ROLLING_MS.store(0);
  env.show_window(app);
  emit(app, TRANSLATE_STATUS_EVENT, vq::json::Value("active"));
  log_line(app, state, STARTED_LINE);
  env.dbg("TRANSLATE-START");
  env.spawn([app, state, run, env] {
    env.loop(app, state, run);
    loop_ended(app, state, run, env);
  });
}

}  // namespace

SessionEnv session_env() {
  static const SessionEnv process = process_env();
  SessionEnv base = process;
  std::lock_guard lock(g_env_mu);
  if (!g_env) return base;
  SessionEnv e = *g_env;
  auto fill = [](auto& member, auto& fallback) {
    if (!member) member = std::move(fallback);
  };
  fill(e.loop, base.loop);
  fill(e.show_window, base.show_window);
  fill(e.close_window, base.close_window);
  fill(e.shrink_window_for_card, base.shrink_window_for_card);
  fill(e.cloud_key, base.cloud_key);
  fill(e.engine_status, base.engine_status);
  fill(e.live_engine, base.live_engine);
  fill(e.spawn, base.spawn);
  fill(e.spawn_task, base.spawn_task);
  fill(e.summarize, base.summarize);
  fill(e.start_downloads, base.start_downloads);
  fill(e.load_engine, base.load_engine);
  fill(e.prepare_engine, base.prepare_engine);
  fill(e.load_text_model, base.load_text_model);
  fill(e.warm_punctuation, base.warm_punctuation);
  fill(e.dbg, base.dbg);
  if (!e.clock) e.clock = base.clock;
  return e;
}

void install_session_env_for_tests(SessionEnv env) {
  std::lock_guard lock(g_env_mu);
  g_env = std::move(env);
}

void reset_session_env_for_tests() {
  std::lock_guard lock(g_env_mu);
  g_env.reset();
}

SessionRun current_run_for_tests() {
  std::lock_guard lock(g_toggle_mu);
  return g_run;
}

void toggle_now(const app::AppHandle* app, const state::SharedRuntimeState& state) {
  const SessionEnv env = session_env();
  std::lock_guard lock(g_toggle_mu);
  const bool active = TRANSLATE_ACTIVE.load();
  env.dbg(std::string("TOGGLE active=") + (active ? "true" : "false"));
  if (active) {
    stop_locked(app, env);
    log_line(app, state, STOPPED_LINE);
    return;
  }
  start_locked(app, state, env);
}

void toggle_session(const app::AppHandle* app, const state::SharedRuntimeState& state) {
  session_env().spawn([app, state] { toggle_now(app, state); });
}

void stop_session() {
  const SessionEnv env = session_env();
  std::lock_guard lock(g_toggle_mu);
  stop_locked(app::app_handle(), env);
}

void publish_start_error(const app::AppHandle* app, TranslateError code) {
  {
    std::lock_guard lock(g_error_mu);
    g_start_error = code;
  }
  emit(app, TRANSLATE_ERROR_EVENT, vq::json::Value(std::string(translate_error_name(code))));
}

std::optional<TranslateError> get_translate_start_error() {
  std::lock_guard lock(g_error_mu);
  return g_start_error;
}

vq::json::Value start_error_value() {
  auto code = get_translate_start_error();
  if (!code) return vq::json::Value();
  return vq::json::Value(std::string(translate_error_name(*code)));
}

void run_start_downloads(const app::AppHandle* app) {
  const local_stt::Engine zipformer = local_stt::Engine::Zipformer;
  if (!installed(local_stt::status(zipformer))) {
    if (local_stt::download_model(app, zipformer)) (void)local_stt::check_model(app, zipformer);
  }
  local_stt::ensure_punct_model(app);
}

void reset_sessions_for_tests() {
  {
    std::lock_guard lock(g_toggle_mu);
    g_run = SessionRun{};
    g_last_id = 0;
  }
  clear_start_error();
}

}  // namespace translate
