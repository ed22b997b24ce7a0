// The command handler against a temporary data folder and the simulated desktop: every command of the
// settings, runtime state, history, cloud keys, hardware, lexicon and build stamp answers as the front end
// expects, argument errors name the command and the argument, and save_settings brings the rest of the
// running system in line.
#include "application/commands/commands.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

#include "application/commands/settings_commands.hpp"
#include "base/app/app_handle_testing.hpp"
#include "base/services/services.hpp"
#include "base/services/services_testing.hpp"
#include "mini_pack.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "persist/settings/settings_file.hpp"
#include "persist/state/history.hpp"
#include "persist/state/history_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "test_support.hpp"

namespace commands {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using testing_support::TempDir;
using testing_support::write_file;
using vq::json::Value;

Value json(std::string_view text) {
  auto v = vq::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

settings::UserSettings stored_file(const fs::path& path) {
  auto record = settings::read_user_settings(json(read_file(path)));
  EXPECT_TRUE(record);
  return record ? *record : settings::UserSettings{};
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings::reset_user_settings_for_tests();
    services::reset_hooks_for_tests();
    state::forget_daily_stats_for_tests();  // this home's statistics, not an earlier case's
    context.app = handle.handle();
    context.state = runtime;
    context.platform = sim.get();
    context.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = env.find(std::string(name));
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
  }
  void TearDown() override {
    settings::reset_user_settings_for_tests();
    services::reset_hooks_for_tests();
  }

  // Dispatches one call and returns its answer (nothing when the command is unknown); an answer that a
  // command's worker gives after the dispatch returned is waited for.
  std::optional<Answer> call(std::string name, Value args = Value::object()) {
    struct Reply {
      std::mutex mu;
      std::condition_variable cv;
      std::optional<Answer> answered;
      int replies = 0;
    };
    auto reply = std::make_shared<Reply>();
    const bool known =
        dispatch_command(table, CommandMessage{std::move(name), std::move(args), context, [reply](Answer a) {
                                                 std::lock_guard lock(reply->mu);
                                                 ++reply->replies;
                                                 reply->answered = std::move(a);
                                                 reply->cv.notify_all();
                                               }});
    std::unique_lock lock(reply->mu);
    if (known) reply->cv.wait_for(lock, std::chrono::seconds(30), [&] { return reply->replies > 0; });
    EXPECT_EQ(known, reply->replies == 1);
    return reply->answered;
  }
  Value ok(std::string name, Value args = Value::object()) {
    auto a = call(std::move(name), std::move(args));
    EXPECT_TRUE(a && *a) << (a && !*a ? a->error().dump() : "unknown command");
    return a && *a ? **a : Value();
  }
  std::string rejected(std::string name, Value args = Value::object()) {
    auto a = call(std::move(name), std::move(args));
    EXPECT_TRUE(a && !*a) << (a && *a ? (*a)->dump() : "unknown command");
    return a && !*a && a->error().is_string() ? a->error().get<std::string>() : std::string();
  }

  // Installs hooks that record their calls; the hot-key refreshes read the settings, as the real ones do,
  // which would deadlock if the settings lock were still held.
  void record_hooks(services::WindowVisibility window) {
    services::Hooks hooks;
    hooks.refresh_translate_hotkey = [this] {
      hook_calls.push_back("translate hotkey " + read_translate_binding());
    };
    hooks.refresh_input_hotkey = [this] { hook_calls.push_back("input hotkey"); };
    hooks.refresh_tray_menu = [this](const app::AppHandle& h) {
      hook_calls.push_back(&h == handle.handle() ? "tray" : "tray for another handle");
    };
    hooks.main_window_visibility = [this, window](const app::AppHandle&) {
      hook_calls.push_back("window");
      return window;
    };
    services::install_hooks(std::move(hooks));
  }
  std::string read_translate_binding() {
    return context.settings->read([](const settings::UserSettings& s) {
      const auto& keys = s.shortcuts.translate.keys;
      std::string out;
      for (const auto& k : keys.value_or(settings::KeyList{})) out += (out.empty() ? "" : "+") + k;
      return out;
    });
  }

  platform::SimLoginItem& login() { return sim->sim_login_item(); }
  platform::SimAppPresence& presence() { return sim->sim_app_presence(); }
  platform::SimSecretStore& secrets() { return sim->sim_secret_store(); }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle handle{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  std::map<std::string, std::string> env;
  Context context;
  CommandTable table = default_command_table();
  std::vector<std::string> hook_calls;
};

TEST_F(CommandsTest, TheTableHoldsTheseCommandsAndMatchesNamesExactly) {
  // Every declared command is in the table, bodies built or not.
  std::vector<std::string> declared;
  for (const Declaration& d : declarations()) declared.push_back(std::string(d.name));
  EXPECT_EQ(table.names(), declared);
  for (const char* unknown : {"Get_settings", "get_settings ", "", "get_setting", "no_such_command"}) {
    SCOPED_TRACE(unknown);
    EXPECT_FALSE(call(unknown).has_value());
  }
  // A later subsystem extends the table; a name cannot be taken twice, and the table says so.
  EXPECT_TRUE(table.check());
  EXPECT_FALSE(
      table.add("get_settings", Mode::Sync, [](const Context&, const Args&) { return answer_null(); }));
  EXPECT_EQ(table.check().error().message(), "command `get_settings` is registered twice");
  EXPECT_TRUE(
      table.add("get_weather", Mode::Sync, [](const Context&, const Args&) { return answer("fair"); }));
  EXPECT_EQ(ok("get_weather"), "fair");
}

TEST_F(CommandsTest, ArgumentsAreReadByNameWithTheirTypes) {
  struct Case {
    const char* command;
    const char* args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"cloud_key_set", R"({"provider": "openai"})", "command `cloud_key_set` is missing the argument `key`"},
      {"cloud_key_set", R"({"key": "sk-1"})", "command `cloud_key_set` is missing the argument `provider`"},
      {"cloud_key_status", R"({"provider": 3})",
       "invalid argument `provider` of command `cloud_key_status`: invalid type: integer `3`, expected a "
       "string"},
      {"cloud_key_delete", R"({"provider": null})",
       "invalid argument `provider` of command `cloud_key_delete`: invalid type: null, expected a string"},
      {"lexicon_sample", R"({"pack": "zh", "n": -1})",
       "invalid argument `n` of command `lexicon_sample`: invalid value: integer `-1`, expected u64"},
      {"lexicon_sample", R"({"pack": "zh", "n": "5"})",
       "invalid argument `n` of command `lexicon_sample`: invalid type: string \"5\", expected u64"},
      {"lexicon_lookup", "null", "command `lexicon_lookup` is missing the argument `word`"},
      {"begin_shortcut_capture", R"({"device": "pen"})", "Unknown shortcut device"},
      {"end_shortcut_capture", "{}", "command `end_shortcut_capture` is missing the argument `id`"},
      {"end_shortcut_capture", R"({"id": 1.5})",
       "invalid argument `id` of command `end_shortcut_capture`: invalid type: floating point `1.5`, "
       "expected "
       "u64"},
      {"save_settings",
       R"({"settings": {"audio": {"silenceMs": 700, "voiceThreshold": 0.002, "maxUtteranceSecs": 60}}})",
       "invalid argument `settings` of command `save_settings`: audio: missing field `minVoiceMs`"},
      {"set_config",
       R"({"config": {"silenceMs": 700.5, "voiceThreshold": 0.002, "minVoiceMs": 180, "maxUtteranceSecs": 60}})",
       "invalid argument `config` of command `set_config`: silenceMs: invalid type: floating point `700.5`, "
       "expected u32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    EXPECT_EQ(rejected(c.command, json(c.args)), c.error);
  }
  // Nothing was changed by the rejected calls.
  EXPECT_FALSE(fs::exists(handle.file("settings.json")));
  EXPECT_EQ(secrets().calls(), 0u);
  EXPECT_EQ(runtime->lock()->config, settings::AppConfig{});

  // Optional arguments: missing and null both mean absent.
  const Value probe = json(R"({"observed": null, "n": 4})");
  const Args args("probe", probe);
  EXPECT_EQ(args.optional<std::string>("observed").value(), std::nullopt);
  EXPECT_EQ(args.optional<std::string>("variant").value(), std::nullopt);
  EXPECT_EQ(args.optional<uint64_t>("n").value(), 4u);
  EXPECT_FALSE(args.optional<std::string>("n"));
}

TEST_F(CommandsTest, ArgumentsNestedTooDeeplyAreRejectedBeforeAnyHandler) {
  // Built in memory, as a bridge might hand it over, and deeper than a recursive walk could survive.
  auto nest = [](size_t levels) {
    Value v = Value::array();
    for (size_t i = 1; i < levels; ++i) {
      Value outer = Value::array();
      outer.push_back(std::move(v));
      v = std::move(outer);
    }
    return v;
  };
  struct Case {
    const char* command;
    size_t levels;  // of the value under "settings", below the arguments object
    bool rejected;
  } cases[] = {
      {"save_settings", 100'000, true},
      {"save_settings", vq::json::MAX_DEPTH, true},
      {"get_settings", 100'000, true},
      {"get_settings", vq::json::MAX_DEPTH - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.levels));
    Value args = Value::object();
    args["settings"] = nest(c.levels);
    auto a = call(c.command, std::move(args));
    ASSERT_TRUE(a);
    ASSERT_EQ(a->has_value(), !c.rejected);
    if (c.rejected) {
      EXPECT_EQ(a->error(), "invalid arguments of command `" + std::string(c.command) +
                                "`: nested deeper than 256 levels");
    }
  }
  EXPECT_FALSE(fs::exists(handle.file("settings.json")));
}

TEST_F(CommandsTest, GetSettingsAnswersTheStoredRecord) {
  EXPECT_EQ(vq::json::to_compact(ok("get_settings")),
            vq::json::to_compact(settings::write_user_settings(settings::UserSettings{})));
  settings::with_settings_mut([](settings::UserSettings& s) { s.output.custom_vocabulary = "Pellorin"; });
  EXPECT_EQ(ok("get_settings")["output"]["customVocabulary"], "Pellorin");
}

TEST_F(CommandsTest, SaveSettingsStoresTheRecordAndBringsTheSystemInLine) {
  record_hooks(services::WindowVisibility::Visible);
  settings::with_settings_mut([](settings::UserSettings& s) {
    s.output.custom_vocabulary = "stored glossary";
    s.translate.view_mode = translate::ViewMode::Caption;
    s.translate.chat_geometry.width = 640;
    s.translate.window_x = 12;
  });

  settings::UserSettings incoming;
  incoming.general.launch_at_login = true;
  incoming.general.hide_dock_icon = true;
  incoming.audio.silence_ms = 1200;
  incoming.provider.mode = settings::EngineMode::Offline;
  incoming.output.custom_vocabulary = "the page's copy";
  incoming.translate.view_mode = translate::ViewMode::Chat;
  incoming.translate.language_pair = "ja-en";
  incoming.shortcuts.translate.keys = settings::KeyList{" option"};  // taken in its canonical spelling
  Value args = Value::object();
  args["settings"] = vq::json::write(incoming);
  EXPECT_TRUE(ok("save_settings", args).is_null());

  const settings::UserSettings now = settings::get_settings(settings::USER_SETTINGS);
  EXPECT_EQ(now.output.custom_vocabulary, "stored glossary");
  EXPECT_EQ(now.translate.view_mode, translate::ViewMode::Caption);
  EXPECT_EQ(now.translate.chat_geometry.width, 640.0);
  EXPECT_EQ(now.translate.window_x, 12);
  EXPECT_EQ(now.translate.language_pair, "ja-en");
  EXPECT_EQ(now.provider.mode, settings::EngineMode::Offline);
  EXPECT_EQ(now.shortcuts.translate.keys, (settings::KeyList{"Option"}));
  EXPECT_EQ(stored_file(handle.file("settings.json")), now);
  EXPECT_EQ(runtime->lock()->config.silence_ms, 1200u);

  EXPECT_EQ(hook_calls,
            (std::vector<std::string>{"translate hotkey Option", "input hotkey", "window", "tray"}));
  EXPECT_EQ(login().calls(),
            (std::vector<platform::SimLoginItem::Call>{platform::SimLoginItem::Call::Enable}));
  using Call = platform::SimAppPresence::Call;
  EXPECT_EQ(presence().calls(),
            (std::vector<Call>{{Call::Kind::SetPolicy, platform::ActivationPolicy::Accessory},
                               {Call::Kind::Activate, platform::ActivationPolicy::Regular}}));
  EXPECT_TRUE(emitter->events().empty());
}

TEST_F(CommandsTest, SaveSettingsWithInvalidShortcutsChangesNothing) {
  record_hooks(services::WindowVisibility::Visible);
  settings::UserSettings incoming;
  incoming.audio.silence_ms = 1500;
  incoming.shortcuts.hold.keys = settings::KeyList{};
  Value args = Value::object();
  args["settings"] = vq::json::write(incoming);
  EXPECT_EQ(rejected("save_settings", args), "Hold to talk requires a keyboard binding.");
  EXPECT_EQ(runtime->lock()->config, settings::AppConfig{});
  EXPECT_FALSE(fs::exists(handle.file("settings.json")));
  EXPECT_FALSE(settings::user_settings_filled_for_tests());
  EXPECT_TRUE(hook_calls.empty());
  EXPECT_TRUE(login().calls().empty());
}

TEST_F(CommandsTest, SettingsThatCannotBeWrittenAreAnsweredWithAnError) {
  // The data folder lies below a plain file, so no settings file can be written.
  TempDir dir;
  write_file(dir / "blocker", "x");
  app::reset_app_handle_for_tests();
  app::AppHandle blocked;
  blocked.data_dir = dir / "blocker" / "data";
  app::set_app_handle(std::move(blocked));
  context.app = app::app_handle();

  settings::UserSettings incoming;
  incoming.general.onboarded = true;
  Value args = Value::object();
  args["settings"] = vq::json::write(incoming);
  const std::string error = rejected("save_settings", args);
  EXPECT_EQ(error.rfind("could not save the settings: ", 0), 0u) << error;
  // The new record is in effect for this run.
  EXPECT_TRUE(settings::get_settings(settings::USER_SETTINGS).general.onboarded);

  const std::string config_error = rejected(
      "set_config",
      json(
          R"({"config": {"silenceMs": 900, "voiceThreshold": 0.002, "minVoiceMs": 180, "maxUtteranceSecs": 60}})"));
  EXPECT_EQ(config_error.rfind("could not save the settings: ", 0), 0u) << config_error;
  EXPECT_EQ(runtime->lock()->config.silence_ms, 900u);
}

// The window thread hands the settings to the settings writer: the dispatch returns while settings.json is
// still being written (under the settings lock, by another thread), and the answer follows the write.
TEST_F(CommandsTest, SettingsWritesRunOffTheCallersThreadAndAnswerAfterTheWrite) {
  settings::UserSettings incoming;
  incoming.audio.silence_ms = 1300;
  struct Case {
    const char* command;
    Value args;
    std::vector<std::string> hooks;  // the hooks the command calls after the write
  };
  const std::vector<Case> cases = {
      {"save_settings",
       Value{{"settings", vq::json::write(incoming)}},
       {"translate hotkey " + read_translate_binding(), "input hotkey", "window", "tray"}},
      {"set_config", Value{{"config", vq::json::write(incoming.audio)}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    runtime->lock()->config = settings::AppConfig{};
    hook_calls.clear();
    record_hooks(services::WindowVisibility::Visible);
    struct Gate {
      std::mutex mu;
      std::condition_variable cv;
      bool entered = false;
      bool open = false;
      bool wrote = false;
      std::thread::id writer;
      int replies = 0;
      bool answered_after_write = false;
      std::optional<Answer> answer;
    };
    auto gate = std::make_shared<Gate>();
    settings::SettingsHolder holder([gate](const settings::UserSettings&) -> vq::Result<void> {
      std::unique_lock lock(gate->mu);
      gate->entered = true;
      gate->writer = std::this_thread::get_id();
      gate->cv.notify_all();
      // Bounded, so that a write on the caller's own thread fails the test instead of hanging it.
      gate->cv.wait_for(lock, std::chrono::seconds(5), [&] { return gate->open; });
      gate->wrote = true;
      return {};
    });
    context.settings = &holder;
    ASSERT_TRUE(dispatch_command(table, CommandMessage{c.command, c.args, context, [gate](Answer a) {
                                                         std::lock_guard lock(gate->mu);
                                                         ++gate->replies;
                                                         gate->answered_after_write = gate->wrote;
                                                         gate->answer = std::move(a);
                                                         gate->cv.notify_all();
                                                       }}));
    std::unique_lock lock(gate->mu);
    EXPECT_EQ(gate->replies, 0) << "answered before the dispatch returned";
    EXPECT_EQ(runtime->lock()->config.silence_ms, 1300u) << "the audio settings take effect at once";
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
    EXPECT_NE(gate->writer, std::this_thread::get_id());
    gate->open = true;
    gate->cv.notify_all();
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->replies > 0; }));
    EXPECT_EQ(gate->replies, 1);
    EXPECT_TRUE(gate->answered_after_write);
    ASSERT_TRUE(gate->answer && *gate->answer);
    EXPECT_TRUE((*gate->answer)->is_null());
    lock.unlock();
    EXPECT_EQ(holder.read([](const settings::UserSettings& s) { return s.audio.silence_ms; }), 1300u);
    EXPECT_EQ(hook_calls, c.hooks);
    context.settings = &settings::USER_SETTINGS;
  }
}

TEST_F(CommandsTest, SetConfigUpdatesRuntimeFileAndLog) {
  EXPECT_EQ(ok("get_config"), vq::json::write(settings::AppConfig{}));
  EXPECT_TRUE(
      ok("set_config",
         json(
             R"({"config": {"silenceMs": 900, "voiceThreshold": 0.01, "minVoiceMs": 200, "maxUtteranceSecs": 30}})"))
          .is_null());
  EXPECT_EQ(ok("get_config"),
            json(R"({"silenceMs": 900, "voiceThreshold": 0.01, "minVoiceMs": 200, "maxUtteranceSecs": 30})"));
  EXPECT_EQ(stored_file(handle.file("settings.json")).audio.silence_ms, 900u);
  const Value logs = ok("get_logs");
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs[0]["message"], "Config updated");
  EXPECT_EQ(logs[0]["level"], "info");
  const auto sent = emitter->payloads(state::LOG_EVENT);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], logs[0]);
}

TEST_F(CommandsTest, GeneralSettingsAreAppliedOnlyWithAHandleAndAVisibleWindow) {
  settings::GeneralSettings general;
  general.launch_at_login = true;

  settings::apply_general_settings(general, nullptr, sim.get());
  EXPECT_TRUE(login().calls().empty());

  for (auto window : {services::WindowVisibility::Absent, services::WindowVisibility::Hidden,
                      services::WindowVisibility::Unknown}) {
    record_hooks(window);
    settings::apply_general_settings(general, handle.handle(), sim.get());
    EXPECT_TRUE(presence().calls().empty());
  }
  EXPECT_EQ(login().calls().size(), 3u);
  EXPECT_TRUE(login().enabled());

  // A failed login-item change is a warning on standard error; the window part still runs.
  record_hooks(services::WindowVisibility::Visible);
  login().set_failure("the autostart folder is read-only");
  general.launch_at_login = false;
  ::testing::internal::CaptureStderr();
  settings::apply_general_settings(general, handle.handle(), sim.get());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Warning: failed to update launch-at-login: the autostart folder is read-only\n");
  using Call = platform::SimAppPresence::Call;
  EXPECT_EQ(presence().calls(),
            (std::vector<Call>{{Call::Kind::SetPolicy, platform::ActivationPolicy::Regular},
                               {Call::Kind::Activate, platform::ActivationPolicy::Regular}}));
}

TEST_F(CommandsTest, TheOfflineSwitchFlipsOnlineAndOfflineAndWritesEveryTime) {
  record_hooks(services::WindowVisibility::Visible);
  const fs::path path = handle.file("settings.json");
  EXPECT_EQ(settings::toggle_offline_mode(), settings::EngineMode::Offline);
  EXPECT_EQ(stored_file(path).provider.mode, settings::EngineMode::Offline);
  EXPECT_EQ(settings::toggle_offline_mode(), settings::EngineMode::Online);
  EXPECT_EQ(stored_file(path).provider.mode, settings::EngineMode::Online);
  EXPECT_EQ(hook_calls, (std::vector<std::string>{"tray", "tray"}));
  EXPECT_EQ(emitter->payloads(settings::PROVIDER_MODE_EVENT), (std::vector<Value>{"offline", "online"}));

  // Custom stays custom: the file is still written, but nothing is refreshed or announced.
  settings::with_settings_mut(
      [](settings::UserSettings& s) { s.provider.mode = settings::EngineMode::Custom; });
  fs::remove(path);
  EXPECT_EQ(settings::toggle_offline_mode(), settings::EngineMode::Custom);
  EXPECT_EQ(stored_file(path).provider.mode, settings::EngineMode::Custom);
  EXPECT_EQ(hook_calls.size(), 2u);
  EXPECT_EQ(emitter->payloads(settings::PROVIDER_MODE_EVENT).size(), 2u);
}

TEST_F(CommandsTest, CloudKeyCommandsAnswerValuesOrErrorCodes) {
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "openai"})")), false);
  EXPECT_EQ(ok("openai_key_present"), false);
  EXPECT_TRUE(ok("cloud_key_set", json(R"({"provider": "openai", "key": "  sk-test\n"})")).is_null());
  EXPECT_EQ(secrets().item("Pellorin", "openai")->secret, "sk-test");
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "openai"})")), true);
  EXPECT_EQ(ok("openai_key_present"), true);

  EXPECT_EQ(rejected("cloud_key_set", json(R"({"provider": "OpenAI", "key": "sk"})")),
            "unsupportedCloudProvider");
  EXPECT_EQ(rejected("cloud_key_set", json(R"({"provider": "groq", "key": "   "})")), "emptyCloudKey");
  // A key that was a lone surrogate in the page, as the bridge hands it on.
  EXPECT_EQ(rejected("cloud_key_set", json(R"({"provider": "groq", "key": "\ufffd"})")),
            "saveCloudKeyFailed");
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "groq"})")), false);
  EXPECT_EQ(rejected("cloud_key_delete", json(R"({"provider": "Groq"})")), "unsupportedCloudProvider");
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "Groq"})")), false);

  EXPECT_TRUE(ok("cloud_key_delete", json(R"({"provider": "openai"})")).is_null());
  EXPECT_TRUE(ok("cloud_key_delete", json(R"({"provider": "groq"})")).is_null());
  EXPECT_EQ(ok("openai_key_present"), false);

  // The environment is the fallback; blank values do not count.
  env["GROQ_API_KEY"] = " \t";
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "groq"})")), false);
  env["GROQ_API_KEY"] = "gsk-env";
  EXPECT_EQ(ok("cloud_key_status", json(R"({"provider": "groq"})")), true);

  secrets().set_available(false);
  EXPECT_EQ(rejected("cloud_key_set", json(R"({"provider": "openai", "key": "sk"})")), "saveCloudKeyFailed");
  EXPECT_EQ(rejected("cloud_key_delete", json(R"({"provider": "openai"})")), "deleteCloudKeyFailed");
}

TEST_F(CommandsTest, LogHistoryAndDailyStatisticsFromTheRuntimeStateAndFiles) {
  EXPECT_EQ(ok("get_logs"), Value::array());
  for (int i = 0; i < 3; ++i)
    state::log_and_emit(*runtime, nullptr, state::LogLevel::Info, "line " + std::to_string(i));
  runtime->lock()->log(state::LogLevel::Error, "went wrong");
  EXPECT_EQ(ok("get_logs").size(), 4u);
  const Value newest = ok("get_logs")[0];
  EXPECT_EQ(newest["level"], "error");
  EXPECT_EQ(newest["message"], "went wrong");
  EXPECT_EQ(ok("get_logs")[3]["message"], "line 0");

  write_file(handle.file("daily_stats.json"),
             R"({"2026-01-02": {"dictation": 2, "dictationChars": 9}, "2026-01-01": {"dictation": 1}})");
  EXPECT_EQ(
      vq::json::to_compact(ok("get_daily_stats")),
      R"({"2026-01-01":{"dictation":1,"dictationChars":0},"2026-01-02":{"dictation":2,"dictationChars":9}})");

  EXPECT_EQ(ok("get_activities"), Value::array());
  state::record_activity(handle.handle(), *runtime, "  你好世界  ", std::string("Notes"),
                         std::string("你好世界"), std::nullopt);
  const Value activities = ok("get_activities");
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0]["text"], "你好世界");
  EXPECT_EQ(activities[0]["app"], "Notes");
  EXPECT_FALSE(activities[0].contains("rawText"));
  const Value stats = ok("get_daily_stats");
  EXPECT_EQ(stats[state::now().local_date]["dictationChars"], 4u);
}

TEST_F(CommandsTest, SystemSpecsMeasureTheDataFolder) {
  fs::create_directories(handle.data_dir());
  const Value specs = ok("get_system_specs");
  std::vector<std::string> keys;
  for (auto it = specs.begin(); it != specs.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"totalRamGb", "chip", "appleSilicon", "perfCores", "freeDiskGb",
                                            "systemLanguage", "recommendedSttChain", "recommendedSttEngine",
                                            "recommendedLlm", "modelSets", "recommendedSet"}));
  EXPECT_GT(specs["freeDiskGb"].get<double>(), 0.0);
  EXPECT_EQ(specs["modelSets"].size(), 3u);

  // Without an application handle the free space is not measured.
  context.app = nullptr;
  EXPECT_EQ(ok("get_system_specs")["freeDiskGb"].get<double>(), 0.0);
}

TEST_F(CommandsTest, LexiconCommandsAndBuildStamp) {
  lexicon::Lexicon lex;
  lexicon::add_zh_lines(lex, {"语音\t150\tyu'yin\tn", "世界\t120\tshi'jie\tn"});
  lexicon::add_en_lines(lex, {"voice\t90"});
  lexicon::store(std::move(lex));

  EXPECT_EQ(vq::json::to_compact(ok("lexicon_status")),
            R"({"loaded":true,"zhEntries":2,"enEntries":1,"biasCore":[]})");
  EXPECT_EQ(vq::json::to_compact(ok("lexicon_lookup", json(R"({"word": "语音"})"))),
            R"({"found":true,"pack":"zh","rank":150,"pos":"n"})");
  EXPECT_EQ(ok("lexicon_lookup", json(R"({"word": "nothing"})"))["found"], false);
  const Value sample = ok("lexicon_sample", json(R"({"pack": "zh", "n": 5})"));
  ASSERT_TRUE(sample.is_array());
  EXPECT_EQ(sample.size(), 2u);
  EXPECT_EQ(ok("lexicon_sample", json(R"({"pack": "fr", "n": 5})")), Value::array());

  const Value stamp = ok("get_build_stamp");
  ASSERT_TRUE(stamp.is_string());
  EXPECT_TRUE(std::regex_match(stamp.get<std::string>(), std::regex(R"(\d{6}\.\d{4})"))) << stamp;
}

TEST_F(CommandsTest, HugeArgumentsAreRefusedWithShortTexts) {
  lexicon::Lexicon lex;
  lexicon::add_zh_lines(lex, {"语音\t150\tyu'yin\tn"});
  lexicon::store(std::move(lex));
  const std::string mega(1 << 20, 'x');
  const std::string quoted = std::string(64, 'x') + "…";
  struct Case {
    const char* what;
    std::string window;
    std::string cmd;
    Value args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a key of 4 MB",
       "main",
       "cloud_key_set",
       {{"provider", "openai"}, {"key", std::string(4 << 20, 'k')}},
       "saveCloudKeyFailed"},
      {"a sample of 2^53 words",
       "main",
       "lexicon_sample",
       {{"pack", "zh"}, {"n", uint64_t{1} << 53}},
       "n of lexicon_sample may be at most 1000, not 9007199254740992"},
      {"a megabyte where a number belongs",
       "main",
       "lexicon_sample",
       {{"pack", "zh"}, {"n", mega}},
       "invalid argument `n` of command `lexicon_sample`: invalid type: string \"" + quoted +
           "\", expected u64"},
      {"a target of 1 MB", "notice", "notice_open", {{"target", mega}}, "Unknown target " + quoted},
      {"an engine of 1 MB", "main", "stt_engine_status", {{"engine", mega}}, "unknown stt engine: " + quoted},
      {"a variant of 1 MB",
       "main",
       "local_llm_remove_variant",
       {{"variant", mega}},
       "unknown variant: " + quoted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    context.window = c.window;
    EXPECT_EQ(rejected(c.cmd, c.args), c.error);
  }
  EXPECT_EQ(secrets().size(), 0u) << "nothing reached the keyring";
  context.window = "main";
  EXPECT_EQ(ok("lexicon_sample", json(R"({"pack": "zh", "n": 1000})")).size(), 1u);
}

TEST_F(CommandsTest, AsynchronousCommandsAnswerFromTheirTask) {
  std::vector<std::function<void()>> pool;
  const Spawner spawn = [&](std::function<void()> work) { pool.push_back(std::move(work)); };
  table.add(Declaration{"slow_probe", Mode::Async, {param<std::string>("word")}, TRANSLATE, {}},
            [](const Context& c, const Args& a) -> Answer {
              auto word = a.get<std::string>("word");
              if (!word) return reject(word.error());
              return answer(*word + " from " + c.window);
            });
  context.window = "translate";
  std::vector<Answer> answers;
  ASSERT_TRUE(dispatch_command(table,
                               CommandMessage{"slow_probe", json(R"({"word": "hello"})"), context,
                                              [&](Answer a) { answers.push_back(std::move(a)); }},
                               spawn));
  ASSERT_TRUE(dispatch_command(table,
                               CommandMessage{"slow_probe", Value::object(), context,
                                              [&](Answer a) { answers.push_back(std::move(a)); }},
                               spawn));
  EXPECT_TRUE(answers.empty());
  ASSERT_EQ(pool.size(), 2u);
  for (auto& work : pool) work();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(*answers[0], "hello from translate");
  EXPECT_EQ(answers[1].error(), "command `slow_probe` is missing the argument `word`");
}

}  // namespace
}  // namespace commands
