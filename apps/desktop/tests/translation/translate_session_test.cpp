// Switching live translation on and off: the preflight and its order of checks, the role engines and the
// engines prepared at start, the pair correction, start and stop with their events, windows and files, the
// start error and the pause payload; runs kept apart on real threads; the toggle that returns while the
// keychain still holds its answer. Session loops are test loops that block until released; ids and times
// come from a manual clock; keys from the simulated keychain.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/commands/commands.hpp"
#include "base/data_files/data_files.hpp"
#include "base/data_files/data_files_testing.hpp"
#include "base/runtime/clock.hpp"
#include "base/translate_pause/pause.hpp"
#include "command_harness.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "test_support.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/emit_testing.hpp"
#include "translation/translate/session.hpp"
#include "translation/translate/session_seams.hpp"
#include "translation/translate/session_testing.hpp"
#include "translation/translate/speak.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/summary.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using local_stt::Engine;
using model_state::ModelState;
using settings::SttProvider;
using vq::json::Value;

// ---- pure rules -------------------------------------------------------------------------------------------

TEST(TranslatePreflight, ChecksInOrderFirstFailureDecides) {
  struct Case {
    const char* name;
    PreflightSettings p;
    std::set<std::string> keys;  // providers with a key
    ModelState engine_state;     // of every on-device engine
    std::optional<TranslateError> want;
  };
  const ModelState ready = ModelState::ready();
  const std::vector<Case> cases = {
      {"unknown cloud speech model, both keys",
       {SttProvider::OpenAi, "whisper-9", "openai:gpt-4o-mini"},
       {"openai", "groq"},
       ready,
       TranslateError::InvalidCloudSpeechModel},
      {"cloud speech without key, model off",
       {SttProvider::OpenAi, "gpt-4o-mini-transcribe", "off"},
       {},
       ready,
       TranslateError::MissingCloudSpeechKey},
      {"groq engine with an OpenAI speech model looks for OpenAI's key",
       {SttProvider::Groq, "gpt-4o-mini-transcribe", "local"},
       {"groq"},
       ready,
       TranslateError::MissingCloudSpeechKey},
      {"groq engine with an OpenAI speech model and OpenAI's key",
       {SttProvider::Groq, "gpt-4o-mini-transcribe", "local"},
       {"openai"},
       ready,
       std::nullopt},
      {"downloaded engine, model off: the model comes first",
       {SttProvider::SenseVoice, "", "off"},
       {},
       ModelState::downloaded(),
       TranslateError::TranslationModelDisabled},
      {"unknown translation model",
       {SttProvider::SenseVoice, "", "openai:gpt-99"},
       {},
       ready,
       TranslateError::InvalidCloudTranslationModel},
      {"translation model without key",
       {SttProvider::SenseVoice, "", "groq:openai/gpt-oss-20b"},
       {"openai"},
       ready,
       TranslateError::MissingCloudTranslationKey},
      {"a local variant passes without its file",
       {SttProvider::SenseVoice, "", "qwen35_4b"},
       {},
       ready,
       std::nullopt},
      {"engine not installed",
       {SttProvider::Qwen3Asr, "", "local"},
       {},
       ModelState::not_installed(),
       TranslateError::SpeechModelNotInstalled},
      {"engine downloaded",
       {SttProvider::Qwen3Asr, "", "local"},
       {},
       ModelState::downloaded(),
       TranslateError::SpeechModelNotLoaded},
      {"engine downloading",
       {SttProvider::Qwen3Asr, "", "local"},
       {},
       ModelState::downloading(0.5),
       TranslateError::SpeechModelNotReady},
      {"engine loading",
       {SttProvider::Qwen3Asr, "", "local"},
       {},
       ModelState::loading(),
       TranslateError::SpeechModelNotReady},
      {"engine in error",
       {SttProvider::Qwen3Asr, "", "local"},
       {},
       ModelState::error("x"),
       TranslateError::SpeechModelNotReady},
      {"cloud speech ignores engine states",
       {SttProvider::OpenAi, "gpt-4o-mini-transcribe", "local"},
       {"openai"},
       ModelState::not_installed(),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeyLookup key = [&](std::string_view provider) -> std::optional<std::string> {
      if (c.keys.count(std::string(provider))) return "sk-1";
      return std::nullopt;
    };
    EXPECT_EQ(preflight(c.p, key, [&](Engine) { return c.engine_state; }), c.want);
  }
  EXPECT_EQ(preflight_debug_name(TranslateError::SpeechModelNotInstalled), "SpeechModelNotInstalled");
}

TEST(TranslatePreflight, SettingsSnapshotFollowsTheEngineMode) {
  struct Case {
    settings::EngineMode mode;
    PreflightSettings want;
  };
  settings::UserSettings s;
  s.provider.offline_stt_engine = "paraformer";
  s.provider.stt_provider = SttProvider::Groq;
  s.provider.online_stt_model = "whisper-large-v3";
  s.provider.online_text_model = "online";
  s.provider.offline_llm = "offline";
  s.provider.custom_llm = "custom";
  s.translate.stt_provider = SttProvider::Whisper;  // plays no part
  const std::vector<Case> cases = {
      {settings::EngineMode::Online, {SttProvider::Groq, "whisper-large-v3", "online"}},
      {settings::EngineMode::Offline, {SttProvider::Paraformer, "whisper-large-v3", "offline"}},
      {settings::EngineMode::Custom, {SttProvider::Groq, "whisper-large-v3", "custom"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    s.provider.mode = c.mode;
    const PreflightSettings got = preflight_settings(s);
    EXPECT_EQ(got.speech, c.want.speech);
    EXPECT_EQ(got.speech_model_id, c.want.speech_model_id);
    EXPECT_EQ(got.text_model_id, c.want.text_model_id);
  }
}

StatusLookup installed_only(std::set<Engine::Value> present) {
  return [present](Engine e) {
    return present.count(e) ? ModelState::downloaded() : ModelState::not_installed();
  };
}

TEST(TranslateRoles, RoleEnginesByPreference) {
  struct Case {
    const char* name;
    SttProvider engine;
    std::set<Engine::Value> present;
    SttProvider confirm;
    SttProvider finalize;
  };
  const std::vector<Case> cases = {
      {"qwen3asr with sensevoice and paraformer",
       SttProvider::Qwen3Asr,
       {Engine::Qwen3asr, Engine::Sensevoice, Engine::Paraformer},
       SttProvider::SenseVoice,
       SttProvider::Qwen3Asr},
      {"nothing but qwen3asr",
       SttProvider::Qwen3Asr,
       {Engine::Qwen3asr},
       SttProvider::Qwen3Asr,
       SttProvider::Qwen3Asr},
      {"none of the five: the engine itself",
       SttProvider::Parakeet,
       {Engine::Zipformer},
       SttProvider::Parakeet,
       SttProvider::Parakeet},
      {"a cloud engine is kept",
       SttProvider::Groq,
       {Engine::Sensevoice},
       SttProvider::Groq,
       SttProvider::Groq},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(role_stt(c.engine, CONFIRM_ROLE, installed_only(c.present)), c.confirm);
    EXPECT_EQ(role_stt(c.engine, FINALIZE_ROLE, installed_only(c.present)), c.finalize);
  }
  // A ready engine counts as installed too.
  EXPECT_EQ(role_stt(SttProvider::Qwen3Asr, CONFIRM_ROLE,
                     [](Engine e) { return e == Engine::Funasr ? ModelState::ready() : ModelState{}; }),
            SttProvider::FunAsr);
}

TEST(TranslateRoles, LiveEngineListWithTheRegistrysBorrowing) {
  struct Case {
    const char* name;
    SttProvider engine;
    std::set<Engine::Value> present;
    std::vector<Engine> want;
  };
  const std::vector<Case> cases = {
      {"parakeet with zipformer", SttProvider::Parakeet, {Engine::Zipformer}, {Engine::Parakeet}},
      {"parakeet with sensevoice",
       SttProvider::Parakeet,
       {Engine::Sensevoice},
       {Engine::Sensevoice, Engine::Parakeet}},
      {"parakeet alone", SttProvider::Parakeet, {}, {Engine::Parakeet}},
      {"sensevoice previews itself", SttProvider::SenseVoice, {}, {Engine::Sensevoice}},
      {"nemotron previews itself", SttProvider::Nemotron, {}, {Engine::Nemotron}},
      {"a cloud engine prepares nothing", SttProvider::OpenAi, {Engine::Sensevoice}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    local_stt::Registry registry;
    for (Engine::Value e : c.present) registry.set_state(e, ModelState::downloaded());
    EXPECT_EQ(live_engine_list(c.engine, [&](Engine e) { return registry.live_engine(e); }), c.want);
  }
}

TranslateSession heard(const std::string& pair, const std::vector<std::string>& sources) {
  TranslateSession s;
  s.language_pair = pair;
  uint64_t id = 1;
  for (const auto& text : sources) s.segments.push_back({id++, text, "", 0, ""});
  return s;
}

TEST(TranslatePairCorrection, WhatWasHeardNamesTheForeignSide) {
  const std::string ja = "今日はいい天気ですね";
  const std::string zh = "我们今天讨论发布计划";
  const std::string en = "we talked about the plan";
  const std::string ko = "안녕하세요 여러분";
  struct Case {
    const char* name;
    TranslateSession session;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"three Japanese, one Chinese, five English", heard("zh-en", {ja, ja, ja, zh, en, en, en, en, en}),
       "ja-en"},
      {"only the home language", heard("zh-en", {en, en}), "zh-en"},
      {"French counts as Latin", heard("fr-zh", {"nous parlons du plan"}), "en-zh"},
      {"no hyphen", heard("zh", {ja}), "zh"},
      {"ends in a hyphen", heard("zh-", {ja}), "zh-"},
      {"pieces after a second hyphen are dropped", heard("zh-en-x", {ko}), "ko-en"},
      {"sources without meaning do not count", heard("zh-en", {"a", "。", ""}), "zh-en"},
      {"a tie goes to the code seen first", heard("en-ru", {ko, ja, ja, ko}), "ko-ru"},
      {"the other order of the tie", heard("en-ru", {ja, ko, ko, ja}), "ja-ru"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(correct_language_pair(c.session), c.want);
  }
}

TEST(TranslatePause, ReasonByFlags) {
  struct Case {
    bool user;
    bool dictation;
    const char* want;
  };
  const std::vector<Case> cases = {
      {false, false, R"({"paused":false,"reason":""})"},
      {true, false, R"({"paused":true,"reason":"user"})"},
      {false, true, R"({"paused":true,"reason":"dictation"})"},
      {true, true, R"({"paused":true,"reason":"dictation"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    PAUSED_BY_USER.store(c.user);
    PAUSED_BY_DICTATION.store(c.dictation);
    EXPECT_EQ(get_translate_paused(), Value::parse(c.want));
  }
  PAUSED_BY_USER.store(false);
  PAUSED_BY_DICTATION.store(false);
}

// ---- sessions
// -----------------------------------------------------------------------------------------------

// Threads the session starts, joined when the test ends; counts the bodies that have returned.
class Threads {
 public:
  void spawn(std::function<void()> body) {
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      std::lock_guard l(mu_);
      ++done_;
      cv_.notify_all();
    });
  }
  bool wait_done(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return done_ >= n; });
  }
  void join_all() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
  size_t done_ = 0;
};

// Session loops that block until the test releases them.
class Loops {
 public:
  void run(const SessionRun& run) {
    std::unique_lock lock(mu_);
    runs_.push_back(run);
    cv_.notify_all();
    cv_.wait(lock, [&] { return all_ || released_.count(run.generation); });
  }
  void release(uint64_t generation) {
    std::lock_guard lock(mu_);
    released_.insert(generation);
    cv_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mu_);
    all_ = true;
    cv_.notify_all();
  }
  bool wait_entered(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return runs_.size() >= n; });
  }
  std::vector<SessionRun> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }
  void reset() {
    std::lock_guard lock(mu_);
    runs_.clear();
    released_.clear();
    all_ = false;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SessionRun> runs_;
  std::set<uint64_t> released_;
  bool all_ = false;
};

class TranslateSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Custom;
      s.provider.stt_provider = SttProvider::OpenAi;
      s.provider.online_stt_model = "gpt-4o-mini-transcribe";
      s.provider.custom_llm = "openai:gpt-4o-mini";
      s.translate.language_pair = "zh-en";
    });
    ASSERT_TRUE(cloud_keys::cloud_key_set(&keychain, "openai", "sk-test-1"));
    reset_all();
    install_session_env_for_tests(env());
    EmitEnv emit;
    emit.speak = [this](const app::AppHandle*, const TranslateUpdate& u) {
      std::lock_guard lock(mu);
      spoken.push_back({u.id, TRANSLATE_ACTIVE.load()});
    };
    install_emit_env_for_tests(emit);
  }
  void TearDown() override {
    loops.release_all();
    threads.join_all();
    reset_session_env_for_tests();
    reset_emit_env_for_tests();
    reset_all();
    settings::reset_user_settings_for_tests();
  }
  void reset_all() {
    reset_sessions_for_tests();
    TRANSLATE_ACTIVE.store(false);
    PAUSED_BY_USER.store(false);
    PAUSED_BY_DICTATION.store(false);
    INTERPRET.store(false);
    (void)CURRENT_SESSION.take();
    std::scoped_lock lock(OPEN_SEGS.mutex, HELD_FINALS.mutex);
    OPEN_SEGS.ids.clear();
    HELD_FINALS.updates.clear();
  }

  SessionEnv env() {
    SessionEnv e;
    e.loop = [this](const app::AppHandle*, const state::SharedRuntimeState&, const SessionRun& run) {
      loops.run(run);
    };
    e.show_window = [this](const app::AppHandle*) { window("show"); };
    e.close_window = [this](const app::AppHandle*) { window("close"); };
    e.shrink_window_for_card = [this](const app::AppHandle*) { window("card"); };
    e.cloud_key = [this](std::string_view p) { return cloud_keys::cloud_key(&keychain, no_env, p); };
    e.engine_status = [](Engine) { return ModelState::ready(); };
    e.live_engine = [](Engine) { return std::optional<local_stt::LiveEngine>(); };
    e.spawn = [this](std::function<void()> body) { threads.spawn(std::move(body)); };
    e.spawn_task = [](std::function<void()> task) { task(); };
    e.summarize = [this](const app::AppHandle*, const TranslateSession& s) {
      std::lock_guard lock(mu);
      summarized.push_back(s.id);
    };
    e.start_downloads = [this](const app::AppHandle*) {
      std::lock_guard lock(mu);
      ++downloads;
    };
    e.warm_punctuation = [](const app::AppHandle*) {};
    e.load_engine = [](const app::AppHandle*, Engine) {};
    e.prepare_engine = [](const app::AppHandle*, Engine) {};
    e.load_text_model = [](const app::AppHandle*, std::string_view) {};
    e.dbg = [this](std::string_view line) {
      std::lock_guard lock(mu);
      dbg.emplace_back(line);
    };
    e.clock = &clock;
    return e;
  }
  void window(const char* what) {
    std::lock_guard lock(mu);
    windows.emplace_back(what);
  }
  std::vector<std::string> windows_seen() {
    std::lock_guard lock(mu);
    return windows;
  }
  std::vector<std::string> summarized_ids() {
    std::lock_guard lock(mu);
    return summarized;
  }
  bool logged(const std::string& line) {
    for (const auto& e : runtime->lock()->log_entries) {
      if (e.message == line) return true;
    }
    return false;
  }
  void toggle() { toggle_now(app.handle(), runtime); }
  void add_rows(const std::vector<std::string>& sources) {
    uint64_t id = 100;
    for (const auto& s : sources) ASSERT_TRUE(CURRENT_SESSION.upsert_segment(++id, s, "t", 1));
  }
  std::vector<std::string> session_files() {
    std::vector<std::string> names;
    auto dir = sessions_dir(app.handle());
    if (!dir || !std::filesystem::exists(*dir)) return names;
    for (const auto& f : std::filesystem::directory_iterator(*dir)) names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::mutex mu;
  std::vector<std::string> windows;
  std::vector<std::string> summarized;
  std::vector<std::string> dbg;
  std::vector<std::pair<uint64_t, bool>> spoken;
  int downloads = 0;
  platform::SimSecretStore keychain;
  paths::EnvLookup no_env = [](std::string_view) { return std::optional<std::string>(); };
  runtime::ManualClock clock{runtime::TimePoint{},
                             runtime::SystemTime{std::chrono::milliseconds(1700000000000)}};
  Threads threads;
  Loops loops;
  state::SharedRuntimeState runtime = state::make_runtime_state();
  std::shared_ptr<testing_support::RecordingEmitter> events =
      std::make_shared<testing_support::RecordingEmitter>();
  testing_support::ScopedAppHandle app{events};
};

TEST_F(TranslateSessionTest, ARefusedStartShowsItsErrorUntilTheNextToggle) {
  ASSERT_TRUE(cloud_keys::cloud_key_delete(&keychain, "openai"));
  toggle();
  EXPECT_EQ(windows_seen(), std::vector<std::string>{"show"});
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"voxquill://translate-status", "voxquill://translate-error"}));
  EXPECT_EQ(events->payloads("voxquill://translate-error"), std::vector<Value>{"missingCloudSpeechKey"});
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
  EXPECT_EQ(start_error_value(), Value("missingCloudSpeechKey"));
  EXPECT_FALSE(CURRENT_SESSION.running());
  EXPECT_TRUE(loops.runs().empty());
  EXPECT_FALSE(logged(std::string(STARTED_LINE)));
  EXPECT_EQ(dbg,
            (std::vector<std::string>{"TOGGLE active=false", "TRANSLATE-PREFLIGHT MissingCloudSpeechKey"}));

  events->clear();
  toggle();
  EXPECT_EQ(windows_seen(), (std::vector<std::string>{"show", "close"}));
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"voxquill://translate-status", "voxquill://translate-session-saved",
                                      "voxquill://log"}));
  EXPECT_EQ(events->payloads("voxquill://translate-status"), std::vector<Value>{"idle"});
  EXPECT_TRUE(logged(std::string(STOPPED_LINE)));
  EXPECT_FALSE(TRANSLATE_ACTIVE.load());
  EXPECT_EQ(start_error_value(), Value());
}

TEST_F(TranslateSessionTest, AGoodStartResetsAndAnnounces) {
  PAUSED_BY_USER.store(true);
  publish_start_error(app.handle(), TranslateError::RecordingFailed);
  LATENCY_ROLLING_MS.store(420);
  settings::with_settings_mut([](settings::UserSettings& s) { s.translate.interpret = true; });
  {
    std::scoped_lock lock(OPEN_SEGS.mutex, HELD_FINALS.mutex);
    OPEN_SEGS.ids.insert(7);
    HELD_FINALS.updates[8] = TranslateUpdate{};
  }
  {
    std::lock_guard lock(SEG_COMMIT_SPOKEN.mutex);
    SEG_COMMIT_SPOKEN.spoken[7] = "Said before.";
  }
  {
    std::lock_guard lock(SPOKEN_RECENT.mutex);
    SPOKEN_RECENT.entries.push_back({"saidbefore", runtime::TimePoint{}});
  }
  const uint64_t spoken_seg = SPOKEN_SEG.load();
  events->clear();
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  EXPECT_EQ(events->names(), (std::vector<std::string>{"voxquill://translate-paused",
                                                       "voxquill://translate-status", "voxquill://log"}));
  EXPECT_EQ(events->payloads("voxquill://translate-paused"),
            std::vector<Value>{Value::parse(R"({"paused":false,"reason":""})")});
  EXPECT_EQ(events->payloads("voxquill://translate-status"), std::vector<Value>{"active"});
  EXPECT_FALSE(PAUSED_BY_USER.load());
  EXPECT_TRUE(INTERPRET.load());
  EXPECT_EQ(LATENCY_ROLLING_MS.load(), 0u);
  EXPECT_EQ(start_error_value(), Value());
  EXPECT_TRUE(OPEN_SEGS.ids.empty());
  EXPECT_TRUE(HELD_FINALS.updates.empty());
  // What was said before is forgotten; speech still never goes back to an older segment.
  EXPECT_TRUE(SEG_COMMIT_SPOKEN.spoken.empty());
  EXPECT_TRUE(SPOKEN_RECENT.entries.empty());
  EXPECT_EQ(SPOKEN_SEG.load(), spoken_seg);
  EXPECT_EQ(windows_seen(), std::vector<std::string>{"show"});
  EXPECT_TRUE(logged(std::string(STARTED_LINE)));
  const auto copy = CURRENT_SESSION.copy();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->session.id, "1700000000000");
  EXPECT_EQ(copy->session.started_at, 1700000000000u);
  EXPECT_FALSE(copy->session.ended_at);
  EXPECT_EQ(copy->session.language_pair, "zh-en");
  EXPECT_EQ(copy->session.model, "gpt-4o-mini");
  EXPECT_EQ(copy->session.stt_engine, "OpenAI Whisper");
  EXPECT_EQ(loops.runs().at(0).generation, current_run_for_tests().generation);
  EXPECT_FALSE(current_run_for_tests().stopped());
  EXPECT_EQ(downloads, 1);
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
}

TEST_F(TranslateSessionTest, StopReleasesHeldFinalsInOrderAndStoresTheSession) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  const SessionRun run = current_run_for_tests();
  INTERPRET.store(true);
  add_rows({"今日はいい天気ですね", "会議を始めましょう"});
  {
    std::scoped_lock lock(OPEN_SEGS.mutex, HELD_FINALS.mutex);
    OPEN_SEGS.ids = {1, 2};
    for (uint64_t id : {5u, 3u, 4u}) {
      TranslateUpdate u;
      u.id = id;
      u.translated = "x";
      u.status = UpdateStatus::Final;
      HELD_FINALS.updates[id] = u;
    }
  }
  const auto before_stop = CURRENT_SESSION.copy();  // a flush's copy, taken just before the stop
  ASSERT_TRUE(before_stop);
  events->clear();
  toggle();
  // Written only after the stop's save, it is dropped: the stored state keeps its end time.
  EXPECT_FALSE(save_session_to_disk(app.handle(), *before_stop));
  EXPECT_TRUE(run.stopped());
  std::vector<std::string> ids;
  for (const Value& u : events->payloads("voxquill://translate-update"))
    ids.push_back(vq::json::to_compact(u["id"]));
  EXPECT_EQ(ids, (std::vector<std::string>{"3", "4", "5"}));
  for (const auto& [id, active] : spoken) EXPECT_FALSE(active) << "segment " << id << " spoken while active";
  const auto names = events->names();
  const std::vector<std::string> tail(names.end() - 4, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"voxquill://translate-ended", "voxquill://translate-status",
                                            "voxquill://translate-session-saved", "voxquill://log"}));
  EXPECT_EQ(events->payloads("voxquill://translate-ended"), std::vector<Value>{"1700000000000"});
  EXPECT_EQ(windows_seen(), (std::vector<std::string>{"show", "card"}));
  EXPECT_TRUE(OPEN_SEGS.ids.empty());
  const auto stored = load_session_from_disk(app.handle(), "1700000000000");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ended_at, 1700000000000u);
  EXPECT_EQ(stored->language_pair, "ja-en");
  EXPECT_EQ(summarized_ids(), std::vector<std::string>{"1700000000000"});
  EXPECT_FALSE(CURRENT_SESSION.running());
}

// A row still live at the stop (its segment's pass had not finished, or the loop stopped inside it)
// ends as final with the texts the window shows; a final held behind it goes out after it.
TEST_F(TranslateSessionTest, StopEndsTheRowsStillLive) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  add_rows({"今日はいい天気ですね"});
  const uint64_t older = next_seg();
  const uint64_t later = next_seg();
  TranslateUpdate row;
  row.id = older;
  row.status = UpdateStatus::PartialSource;
  row.source = "会議を";
  emit_update(app.handle(), row);
  row.id = later;
  emit_update(app.handle(), row);
  TranslateUpdate final = row;
  final.status = UpdateStatus::Final;
  final.source = "会議を始めましょう";
  final.translated = "Let us start";
  emit_update(app.handle(), final);  // held: the older segment is open
  events->clear();
  toggle();
  std::vector<std::string> sent;
  for (const Value& u : events->payloads("voxquill://translate-update")) {
    sent.push_back(std::to_string(u["id"].get<uint64_t>() - older) + " " + u["status"].get<std::string>() +
                   " " + u["source"].get<std::string>() + "|" + u["translated"].get<std::string>());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"0 final |", "1 final 会議を始めましょう|Let us start"}));
  std::lock_guard lock(OPEN_SEGS.mutex);
  EXPECT_TRUE(OPEN_SEGS.ids.empty());
  EXPECT_TRUE(OPEN_SEGS.rows.empty());
}

TEST_F(TranslateSessionTest, StopWithoutRowsRemovesTheFileAndClosesTheWindow) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  add_rows({"hello there"});
  flush_current_session(app.handle());
  ASSERT_EQ(session_files(), std::vector<std::string>{"1700000000000.json"});
  ASSERT_TRUE(CURRENT_SESSION.discard(101));
  PAUSED_BY_USER.store(true);
  events->clear();
  toggle();
  EXPECT_TRUE(session_files().empty());
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"voxquill://translate-paused", "voxquill://translate-status",
                                      "voxquill://translate-session-saved", "voxquill://log"}));
  EXPECT_EQ(windows_seen(), (std::vector<std::string>{"show", "close"}));
  EXPECT_TRUE(summarized_ids().empty());
}

// A stop whose save fails (a data folder that takes no more bytes) is no stored session: no end card (no
// ended event), the window closes as for a session without rows, no summary reads a file that was not
// written, and the file of the earlier flush stays as it was. The failure is logged with its reason.
TEST_F(TranslateSessionTest, StopWhoseSaveFailsShowsNoSavedCardAndKeepsTheEarlierFile) {
  data_files::forget_reported_writes_for_tests();
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  add_rows({"hello there"});
  flush_current_session(app.handle());
  ASSERT_EQ(session_files(), std::vector<std::string>{"1700000000000.json"});
  const auto file = *session_path(app.handle(), "1700000000000");
  const std::string earlier = testing_support::read_file(file);
  add_rows({"hello there", "and one more line"});
  events->clear();
  testing_support::LogCapture logs;
  {
    testing_support::FileWritesRefused full;
    toggle();
  }
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"voxquill://translate-status", "voxquill://translate-session-saved",
                                      "voxquill://log"}));
  EXPECT_EQ(windows_seen(), (std::vector<std::string>{"show", "close"}));
  EXPECT_TRUE(summarized_ids().empty());
  EXPECT_EQ(testing_support::read_file(file), earlier);
  std::vector<std::string> errors;
  for (const auto& line : logs.lines())
    if (line.level == logging::Level::Error) errors.push_back(line.message);
  EXPECT_EQ(errors, std::vector<std::string>{"could not save a translation session: could not write "
                                             "1700000000000.json: File too large"});
}

TEST_F(TranslateSessionTest, AStaleLoopEndingAfterTheNextStartLeavesTheNewRunAlone) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  const SessionRun first = current_run_for_tests();
  toggle();  // stop
  toggle();  // start again
  ASSERT_TRUE(loops.wait_entered(2));
  const SessionRun second = current_run_for_tests();
  EXPECT_NE(first.generation, second.generation);
  EXPECT_TRUE(first.stopped());
  EXPECT_FALSE(second.stopped());
  events->clear();
  loops.release(first.generation);
  ASSERT_TRUE(threads.wait_done(3));  // two role loaders and the first session thread
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
  EXPECT_FALSE(second.stopped());
  EXPECT_TRUE(CURRENT_SESSION.running());
  EXPECT_TRUE(events->payloads("voxquill://translate-status").empty());
}

TEST_F(TranslateSessionTest, AStaleLoopEndingAfterARefusedStartLeavesTheErrorShowing) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  const SessionRun first = current_run_for_tests();
  toggle();  // stop
  ASSERT_TRUE(cloud_keys::cloud_key_delete(&keychain, "openai"));
  toggle();  // refused: the window shows the error and counts as active
  ASSERT_TRUE(TRANSLATE_ACTIVE.load());
  events->clear();
  loops.release(first.generation);
  ASSERT_TRUE(threads.wait_done(2));  // the role loader and the first session thread
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
  EXPECT_TRUE(events->payloads("voxquill://translate-status").empty());
  EXPECT_EQ(start_error_value(), Value("missingCloudSpeechKey"));
  // So the next toggle is the stop that closes the window.
  toggle();
  EXPECT_EQ(windows_seen(), (std::vector<std::string>{"show", "close", "show", "close"}));
  EXPECT_FALSE(TRANSLATE_ACTIVE.load());
}

TEST_F(TranslateSessionTest, ALoopThatEndsByItselfClosesAndSummarisesItsRecord) {
  toggle();
  ASSERT_TRUE(loops.wait_entered(1));
  const SessionRun run = current_run_for_tests();
  add_rows({"我们今天讨论发布计划", "the plan is ready"});
  publish_start_error(app.handle(), TranslateError::RecordingFailed);
  clock.advance(5s);
  events->clear();
  loops.release(run.generation);
  ASSERT_TRUE(threads.wait_done(2));  // the role loader and the session thread
  EXPECT_FALSE(TRANSLATE_ACTIVE.load());
  EXPECT_FALSE(CURRENT_SESSION.running());
  const auto stored = load_session_from_disk(app.handle(), "1700000000000");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->ended_at, 1700000005000u);
  EXPECT_EQ(summarized_ids(), std::vector<std::string>{"1700000000000"});
  EXPECT_TRUE(events->payloads("voxquill://translate-ended").empty());
  EXPECT_EQ(events->payloads("voxquill://translate-status"), std::vector<Value>{"idle"});
  EXPECT_TRUE(logged(std::string(ENDED_LINE)));
  // The window and its error stay, so the user still sees why the session ended.
  EXPECT_EQ(windows_seen(), std::vector<std::string>{"show"});
  EXPECT_EQ(start_error_value(), Value("recordingFailed"));
  // The next toggle starts a new session.
  toggle();
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
}

TEST_F(TranslateSessionTest, TwoStartsInOneMillisecondGetTwoIdsAndTwoFiles) {
  for (int i = 0; i < 2; ++i) {
    toggle();
    ASSERT_TRUE(loops.wait_entered(static_cast<size_t>(i + 1)));
    add_rows({"hello there number " + std::to_string(i)});
    toggle();
  }
  EXPECT_EQ(session_files(), (std::vector<std::string>{"1700000000000.json", "1700000000001.json"}));
  EXPECT_EQ(load_session_from_disk(app.handle(), "1700000000000")->segments.at(0).source,
            "hello there number 0");
  EXPECT_EQ(load_session_from_disk(app.handle(), "1700000000001")->segments.at(0).source,
            "hello there number 1");
}

TEST_F(TranslateSessionTest, ConcurrentTogglesNeverLeaveTwoLiveRuns) {
  constexpr int N = 1000;
  std::vector<std::thread> callers;
  for (int i = 0; i < N; ++i) callers.emplace_back([this] { toggle(); });
  for (auto& t : callers) t.join();
  ASSERT_TRUE(loops.wait_entered(N / 2));
  size_t live = 0;
  for (const SessionRun& r : loops.runs()) live += r.stopped() ? 0 : 1;
  EXPECT_EQ(loops.runs().size(), static_cast<size_t>(N / 2));
  EXPECT_EQ(live, 0u);
  EXPECT_FALSE(TRANSLATE_ACTIVE.load());
  toggle();
  ASSERT_TRUE(loops.wait_entered(N / 2 + 1));
  live = 0;
  for (const SessionRun& r : loops.runs()) live += r.stopped() ? 0 : 1;
  EXPECT_EQ(live, 1u);
}

// A keychain whose answers wait until the test lets them through.
class HeldKeychain final : public platform::SecretStore {
 public:
  explicit HeldKeychain(platform::SimSecretStore& inner) : inner_(inner) {}
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool wait_asked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return asked_; });
  }

 protected:
  vq::Result<std::optional<std::string>> do_lookup(const std::string& service,
                                                   const std::string& account) override {
    std::unique_lock lock(mu_);
    asked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_; });
    lock.unlock();
    return inner_.lookup(service, account);
  }
  vq::Result<void> do_store(const std::string&, const std::string&, const std::string&,
                            const std::string&) override {
    return vq::fail("read only");
  }
  vq::Result<void> do_remove(const std::string&, const std::string&) override {
    return vq::fail("read only");
  }

 private:
  platform::SimSecretStore& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool asked_ = false;
  bool released_ = false;
};

TEST_F(TranslateSessionTest, TheTapsToggleReturnsWhileTheKeychainHoldsItsAnswer) {
  HeldKeychain held(keychain);
  SessionEnv e = env();
  e.cloud_key = [&](std::string_view p) { return cloud_keys::cloud_key(&held, no_env, p); };
  install_session_env_for_tests(e);
  toggle_session(app.handle(), runtime);
  // Returned, and the preflight is still waiting for the keychain.
  ASSERT_TRUE(held.wait_asked());
  EXPECT_FALSE(TRANSLATE_ACTIVE.load());
  held.release();
  ASSERT_TRUE(loops.wait_entered(1));
  EXPECT_TRUE(TRANSLATE_ACTIVE.load());
  EXPECT_TRUE(CURRENT_SESSION.running());
}

TEST_F(TranslateSessionTest, StopWithNothingRunningStillAnswersIdle) {
  publish_start_error(app.handle(), TranslateError::NoMicrophone);
  events->clear();
  stop_session();
  EXPECT_EQ(events->names(),
            (std::vector<std::string>{"voxquill://translate-status", "voxquill://translate-session-saved"}));
  EXPECT_EQ(windows_seen(), std::vector<std::string>{"close"});
  EXPECT_EQ(start_error_value(), Value());
}

TEST_F(TranslateSessionTest, TheLoadersLoadEachRoleEngineOnceAndPrepareTheLiveEngines) {
  struct Case {
    const char* name;
    SttProvider engine;
    std::map<Engine::Value, ModelState> states;  // others not installed
    bool load_succeeds;
    std::vector<std::string> loads;
    std::vector<std::string> prepared;
  };
  const std::vector<Case> cases = {
      {"both roles name sensevoice: loaded once",
       SttProvider::Parakeet,
       {{Engine::Parakeet, ModelState::ready()}, {Engine::Sensevoice, ModelState::downloaded()}},
       true,
       {"sensevoice"},
       {"sensevoice", "parakeet"}},
      {"a failed first load is tried again",
       SttProvider::Parakeet,
       {{Engine::Parakeet, ModelState::ready()}, {Engine::Sensevoice, ModelState::downloaded()}},
       false,
       {"sensevoice", "sensevoice"},
       {"sensevoice", "parakeet"}},
      {"confirm sensevoice, finalize qwen3asr already ready",
       SttProvider::Qwen3Asr,
       {{Engine::Qwen3asr, ModelState::ready()}, {Engine::Sensevoice, ModelState::downloaded()}},
       true,
       {"sensevoice"},
       {"sensevoice", "qwen3asr"}},
      {"a cloud engine loads and prepares nothing", SttProvider::OpenAi, {}, true, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings::with_settings_mut([&](settings::UserSettings& s) { s.provider.stt_provider = c.engine; });
    std::map<Engine::Value, ModelState> states = c.states;
    std::vector<std::string> loads, prepared;
    int warmed = 0;
    SessionEnv e = env();
    e.engine_status = [&](Engine x) {
      std::lock_guard lock(mu);
      auto it = states.find(x);
      return it == states.end() ? ModelState::not_installed() : it->second;
    };
    e.live_engine = [&](Engine x) {
      local_stt::Registry registry;
      for (const auto& [engine, state] : c.states) registry.set_state(engine, state);
      return registry.live_engine(x);
    };
    e.load_engine = [&](const app::AppHandle*, Engine x) {
      std::lock_guard lock(mu);
      loads.emplace_back(x.id());
      if (c.load_succeeds) states[x] = ModelState::ready();
    };
    e.prepare_engine = [&](const app::AppHandle*, Engine x) {
      std::lock_guard lock(mu);
      prepared.emplace_back(x.id());
    };
    e.warm_punctuation = [&](const app::AppHandle*) {
      std::lock_guard lock(mu);
      ++warmed;
    };
    install_session_env_for_tests(e);
    toggle();
    ASSERT_TRUE(loops.wait_entered(1));
    toggle();
    loops.release_all();
    threads.join_all();
    std::lock_guard lock(mu);
    EXPECT_EQ(loads, c.loads);
    EXPECT_EQ(prepared, c.prepared);
    EXPECT_EQ(warmed, 1);
    loops.reset();
  }
}

TEST_F(TranslateSessionTest, TheCommandsToggleThroughTheOneEntryAndReportTheStartError) {
  dictation_pipeline::FlowHooks hooks;
  hooks.translate_toggle = toggle_session;
  dictation_pipeline::install_flow_hooks(hooks);
  commands::Context context;
  context.app = app.handle();
  context.state = runtime;
  context.window = "translate";
  testing_support::CommandHarness harness(commands::default_command_table(), context);
  ASSERT_TRUE(cloud_keys::cloud_key_delete(&keychain, "openai"));

  EXPECT_EQ(harness.ok_from("translate", "get_translate_start_error"), Value());
  EXPECT_EQ(harness.ok_from("translate", "toggle_translate"), Value());
  ASSERT_TRUE(events->wait_for("voxquill://translate-error"));
  EXPECT_EQ(harness.ok_from("translate", "get_translate_start_error"), Value("missingCloudSpeechKey"));
  EXPECT_EQ(harness.ok_from("translate", "toggle_translate"), Value());
  ASSERT_TRUE(events->wait_for("voxquill://translate-session-saved"));
  EXPECT_EQ(harness.ok_from("translate", "get_translate_start_error"), Value());
  dictation_pipeline::reset_flow_hooks_for_tests();
}

}  // namespace
}  // namespace translate
