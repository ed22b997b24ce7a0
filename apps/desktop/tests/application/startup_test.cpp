#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>

#include "application/commands/learning_commands.hpp"
#include "application/shell/environment_checks.hpp"
#include "application/shell/platform_select.hpp"
#include "application/shell/setup_models.hpp"
#include "application/shell/startup.hpp"
#include "persist/settings/user_settings.hpp"
#include "test_support.hpp"
#include "user_groups.hpp"
#include "voxquill_process.hpp"

namespace {

using namespace std::chrono_literals;
using local_stt::Engine;
using testing_support::TempDir;

TEST(PlatformTest, BackendSetting) {
  EXPECT_EQ(*platform::backend_from_setting(std::nullopt), platform::Backend::Linux);
  EXPECT_EQ(*platform::backend_from_setting(""), platform::Backend::Linux);
  EXPECT_EQ(*platform::backend_from_setting("sim"), platform::Backend::Sim);
  auto bad = platform::backend_from_setting("mac");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown platform \"mac\" (expected linux or sim)");
  EXPECT_EQ(shell::make_platform(platform::Backend::Sim)->backend(), platform::Backend::Sim);
}

// From the settings record to the engines start-up loads: the dictation provider's engine, then its
// live-preview engine when that is another one.
TEST(StartupModelsTest, PreloadListFollowsTheDictationSettings) {
  using settings::EngineMode;
  struct Case {
    const char* name;
    std::function<void(settings::UserSettings&)> set;
    std::optional<local_stt::LiveEngine> live;
    std::vector<Engine> expected;
  };
  const std::vector<Case> cases = {
      {"online, a Groq model",
       [](auto& s) {
         s.provider.mode = EngineMode::Online;
         s.provider.online_stt_model = "whisper-large-v3";
       },
       local_stt::LiveEngine{Engine::Zipformer, true},
       {}},
      {"online, an unknown model id counts as cloud",
       [](auto& s) {
         s.provider.mode = EngineMode::Online;
         s.provider.online_stt_model = "no-such-model";
       },
       local_stt::LiveEngine{Engine::Zipformer, true},
       {}},
      {"offline, a slow engine with a borrowed live engine",
       [](auto& s) {
         s.provider.mode = EngineMode::Offline;
         s.provider.offline_stt_engine = "whisper";
       },
       local_stt::LiveEngine{Engine::Zipformer, true},
       {Engine::Whisper, Engine::Zipformer}},
      {"offline, a slow engine with nothing to borrow",
       [](auto& s) {
         s.provider.mode = EngineMode::Offline;
         s.provider.offline_stt_engine = "parakeet";
       },
       std::nullopt,
       {Engine::Parakeet}},
      {"offline, an engine that is its own live engine",
       [](auto& s) {
         s.provider.mode = EngineMode::Offline;
         s.provider.offline_stt_engine = "sensevoice";
       },
       local_stt::LiveEngine{Engine::Sensevoice, false},
       {Engine::Sensevoice}},
      {"custom, a streaming engine",
       [](auto& s) {
         s.provider.mode = EngineMode::Custom;
         s.provider.stt_provider = settings::SttProvider::Zipformer;
       },
       local_stt::LiveEngine{Engine::Zipformer, false},
       {Engine::Zipformer}},
      {"custom, a cloud provider",
       [](auto& s) {
         s.provider.mode = EngineMode::Custom;
         s.provider.stt_provider = settings::SttProvider::Groq;
       },
       local_stt::LiveEngine{Engine::Zipformer, true},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings::UserSettings s;
    c.set(s);
    std::vector<Engine> asked;
    const auto list = shell::preload_list(shell::dictation_engines(s).engine, [&](Engine e) {
      asked.push_back(e);
      return c.live;
    });
    EXPECT_EQ(list, c.expected);
    // The live engine is asked for the dictation's own engine only.
    if (!c.expected.empty()) {
      EXPECT_EQ(asked, std::vector<Engine>{c.expected.front()});
    }
  }
}

TEST(StartupEnvironmentTest, HotKeysNeedAnX11Display) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    const char* reason;  // a piece of the line, or nullptr: hot keys on
  };
  const std::vector<Case> cases = {
      {"an X11 session", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, nullptr},
      {"X started from a console", {{"DISPLAY", ":1"}, {"XDG_SESSION_TYPE", "tty"}}, nullptr},
      {"no display at all", {}, "no X display (DISPLAY is not set)"},
      {"an empty DISPLAY", {{"DISPLAY", ""}}, "no X display"},
      {"Wayland with an X display beside it",
       {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "Wayland session"},
      {"a Wayland display without a session type",
       {{"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       "Wayland session"},
      {"an X11 session that also offers a Wayland socket",
       {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-0"}},
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = shell::hotkeys_unavailable([&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    if (!c.reason) {
      EXPECT_FALSE(got) << *got;
    } else {
      ASSERT_TRUE(got);
      EXPECT_TRUE(got->starts_with("Hot keys off: ")) << *got;
      EXPECT_NE(got->find(c.reason), std::string::npos) << *got;
    }
  }
}

shell::ModelsOnDisk all_models() {
  return {[](std::string_view) { return true; }, [](std::string_view) { return true; }};
}

// The settings of a fresh install dictate with OpenAI's speech and polish with Groq: start-up names the
// key each of them lacks, so the user learns it before speaking rather than after the speech is gone.
TEST(StartupEnvironmentTest, TheEngineLineNamesEveryMissingKey) {
  const settings::UserSettings defaults;
  const std::string speech_missing = "Speech: OpenAI, no key (set OPENAI_API_KEY or the keyring entry)";
  const std::string polish_missing =
      "Polish: Groq, no key (set GROQ_API_KEY or the keyring entry): rule polish only";
  struct Case {
    const char* name;
    bool openai, groq;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no key", false, false, speech_missing + "; " + polish_missing},
      {"the speech key only", true, false, "Speech: OpenAI, key found; " + polish_missing},
      {"the polish key only", false, true, speech_missing + "; Polish: Groq, key found"},
      {"both keys", true, true, "Speech: OpenAI, key found; Polish: Groq, key found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::engine_keys_line(
                  defaults,
                  [&](std::string_view provider) {
                    return provider == "openai" ? c.openai : provider == "groq" && c.groq;
                  },
                  all_models()),
              c.line);
  }
  settings::UserSettings raw = defaults;
  raw.output.rewrite_level = settings::RewriteLevel::Raw;
  EXPECT_EQ(shell::engine_keys_line(
                raw, [](std::string_view) { return true; }, all_models()),
            "Speech: OpenAI, key found; Polish: rule polish only");
}

// On this computer, the line names the model that is not there yet instead of sounding ready.
TEST(StartupEnvironmentTest, TheEngineLineNamesEveryMissingModel) {
  settings::UserSettings offline;
  offline.provider.mode = settings::EngineMode::Offline;
  offline.provider.offline_stt_engine = "sensevoice";
  offline.provider.offline_llm = "qwen35_2b";
  struct Case {
    const char* name;
    bool speech, text;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"no model", false, false,
       "Speech: on this computer, SenseVoice model not downloaded; Polish: on this computer, Qwen3.5-2B "
       "model "
       "not downloaded: rule polish only"},
      {"the speech model only", true, false,
       "Speech: on this computer; Polish: on this computer, Qwen3.5-2B model not downloaded: rule polish "
       "only"},
      {"the text model only", false, true,
       "Speech: on this computer, SenseVoice model not downloaded; Polish: on this computer"},
      {"both models", true, true, "Speech: on this computer; Polish: on this computer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    shell::ModelsOnDisk models;
    models.speech = [&](std::string_view id) {
      asked.emplace_back(id);
      return c.speech;
    };
    models.text = [&](std::string_view id) {
      asked.emplace_back(id);
      return c.text;
    };
    EXPECT_EQ(shell::engine_keys_line(
                  offline, [](std::string_view) { return false; }, models),
              c.line);
    EXPECT_EQ(asked, (std::vector<std::string>{"sensevoice", "qwen35_2b"}));
  }
}

// The lock line says what unlocks dictation: the onboarding window, open now, or, started hidden, where to
// open it.
TEST(StartupEnvironmentTest, TheLockLineSaysWhereOnboardingIs) {
  const std::filesystem::path file = "/home/u/.local/share/net.moorfen.voxquill/settings.json";
  EXPECT_EQ(shell::dictation_locked_line(true, file),
            "Dictation is locked until onboarding is finished: the onboarding window is open");
  EXPECT_EQ(shell::dictation_locked_line(false, file),
            "Dictation is locked until onboarding is finished (general.onboarded is false in " +
                file.string() + "): open Voxquill's main window from the tray to finish it");
  EXPECT_EQ(shell::dictation_locked_line(false, std::nullopt),
            "Dictation is locked until onboarding is finished (general.onboarded is false): open Voxquill's "
            "main window from the tray to finish it");
}

// Runs the real executable in smoke mode against a fresh home folder: it runs on after start-up until
// SIGTERM, whose exit status is returned (or the status it ended with by itself).
int run_smoke(const TempDir& home, const std::string& extra_env, std::string& output) {
  std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"VOXQUILL_SMOKE", "1"}};
  std::istringstream vars(extra_env);
  for (std::string var; vars >> var;)
    if (const size_t eq = var.find('='); eq != std::string::npos) env[var.substr(0, eq)] = var.substr(eq + 1);
  testing_support::VoxquillProcess p(env, home.path() / "out.txt");
  if (!p.started()) return -1;
  int status = -1;
  if (p.wait_for("] INFO start-up complete", 30s)) {
    // Still running: smoke mode keeps its loop.
    status = p.wait_exit(300ms) == -1 ? p.terminate() : -2;
  } else {
    status = p.wait_exit(10s);
  }
  output = p.output();
  return status;
}

std::filesystem::path data_folder(const TempDir& home) {
  return home.path() / ".local/share/net.moorfen.voxquill";
}

TEST(StartupTest, SmokeRunLogsItsStepsAndCreatesThePrivateDataFolder) {
  TempDir home;
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  EXPECT_NE(out.find("] INFO Voxquill starting (platform sim, smoke mode)"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO settings loaded"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO start-up complete"), std::string::npos) << out;
  // Smoke mode starts no hot keys and no session monitor, but makes the windows and the tray as usual.
  EXPECT_EQ(out.find("Hot keys"), std::string::npos) << out;
  EXPECT_EQ(out.find("hot keys on"), std::string::npos) << out;
  EXPECT_EQ(out.find("session monitor"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO windows open"), std::string::npos) << out;
  EXPECT_EQ(out.find("no tray icon"), std::string::npos) << out;
  const auto data = data_folder(home);
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  const std::string debug = testing_support::read_file(data / "translate-debug.log");
  // The native bridge is wired in: the capture permission is asked through it (the simulation answers 0).
  EXPECT_NE(debug.find("AUDIO-CAPTURE status=0 ("), std::string::npos) << debug;
  EXPECT_NE(debug.find("APP-START build="), std::string::npos) << debug;
  EXPECT_NE(debug.find("PERM {\"accessibility\":"), std::string::npos) << debug;
}

// A data folder that others may read (an older build's, or one the user made) is made private at every start,
// and the log says so once; one that is private already is left as it is without a word.
TEST(StartupTest, AnExistingDataFolderIsMadePrivateAtEveryStart) {
  TempDir home;
  const auto data = data_folder(home);
  std::filesystem::create_directories(data);
  std::filesystem::permissions(data, std::filesystem::perms(0755));
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_NE(out.find("] INFO data folder made private (mode 0700; it was 0755)"), std::string::npos) << out;

  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  EXPECT_EQ(out.find("made private"), std::string::npos) << out;
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// A login with private user groups makes a .env 0664 in a folder of 0775 (umask 002): of the user's own
// group, it supplies the keys; of a shared group, it is skipped, and standard error says so once, beside
// start-up's other lines, before the engine line that then lacks the keys.
TEST(StartupTest, ADotEnvOfThePrivateGroupSuppliesTheKeysAndOneOfASharedGroupIsSkippedAndNamed) {
  const auto private_group = testing_support::private_group_of_this_user();
  const auto shared_group = testing_support::shared_group();
  if (!private_group || !shared_group) GTEST_SKIP() << "no private or no shared group to give files to here";
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "a shared group" : "the user's private group");
    TempDir home;
    const auto data = data_folder(home);
    const auto file = data / ".env";
    const mode_t before = ::umask(002);
    std::filesystem::create_directories(data);
    testing_support::write_file(file, "OPENAI_API_KEY=sk-dotenv\nGROQ_API_KEY=gsk-dotenv\n");
    ::umask(before);
    ASSERT_EQ(::chown(data.c_str(), static_cast<uid_t>(-1), private_group->gid), 0);
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), shared ? shared_group->gid : private_group->gid),
              0);
    ASSERT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0664));
    ASSERT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0775));
    std::string out;
    ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
    const std::string skipped = "] INFO " + file.string() + " skipped: the file is writable by group " +
                                shared_group->name + " (gid " + std::to_string(shared_group->gid) +
                                "), which is not its owner's private group\n";
    size_t said = 0;
    for (size_t at = out.find(file.string() + " skipped"); at != std::string::npos;
         at = out.find(file.string() + " skipped", at + 1))
      ++said;
    if (shared) {
      EXPECT_NE(out.find(skipped), std::string::npos) << out;
      EXPECT_EQ(said, 1u) << out;
      const size_t engines = out.find(
          "Speech: OpenAI, no key (set OPENAI_API_KEY or the keyring entry); Polish: "
          "Groq, no key");
      EXPECT_NE(engines, std::string::npos) << out;
      EXPECT_LT(out.find(skipped), engines) << out;
    } else {
      EXPECT_EQ(said, 0u) << out;
      EXPECT_NE(out.find("Speech: OpenAI, key found; Polish: Groq, key found"), std::string::npos) << out;
    }
    // Neither key reaches the output.
    EXPECT_EQ(out.find("sk-dotenv"), std::string::npos) << out;
  }
}

// An inherited inspector variable is removed before anything starts, and the log names it.
TEST(StartupTest, AnInheritedInspectorVariableIsRemovedAndNamed) {
  TempDir home;
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim WEBKIT_INSPECTOR_SERVER=127.0.0.1:1", out), 0) << out;
  EXPECT_NE(
      out.find("] INFO WEBKIT_INSPECTOR_SERVER removed from the environment: the views serve no inspector "
               "outside --automation"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("WEBKIT_INSPECTOR_HTTP_SERVER"), std::string::npos) << out;
}

// The first start leaves the default settings on disk, which say dictation is locked; once the user has set
// general.onboarded the file is read as it stands and the lock line is gone.
TEST(StartupTest, FirstStartWritesTheSettingsAndNamesTheOnboardingLock) {
  TempDir home;
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  const auto settings_file = data_folder(home) / "settings.json";
  const std::string written = testing_support::read_file(settings_file);
  EXPECT_NE(written.find("\"onboarded\": false"), std::string::npos) << written;
  // The main window opens on onboarding, which unlocks dictation itself: nothing to edit, nothing to restart.
  EXPECT_NE(
      out.find("] INFO Dictation is locked until onboarding is finished: the onboarding window is open"),
      std::string::npos)
      << out;
  EXPECT_EQ(out.find("start VoxQuill again"), std::string::npos) << out;
  // Nothing the user cannot set is named.
  EXPECT_EQ(out.find("DICTATION_UNLOCKED"), std::string::npos) << out;
  // With no key anywhere (an empty environment, the simulated keyring) both engines say what they lack.
  EXPECT_NE(
      out.find("Speech: OpenAI, no key (set OPENAI_API_KEY or the keyring entry); Polish: Groq, no key"),
      std::string::npos)
      << out;

  std::string onboarded = written;
  onboarded.replace(onboarded.find("\"onboarded\": false"), 18, "\"onboarded\": true");
  // On this computer with no model downloaded, the line names the models that are missing.
  const size_t mode = onboarded.find("\"mode\": \"online\"");
  ASSERT_NE(mode, std::string::npos) << onboarded;
  onboarded.replace(mode, 16, "\"mode\": \"offline\"");
  testing_support::write_file(settings_file, onboarded);
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim", out), 0) << out;
  EXPECT_EQ(out.find("Dictation is locked"), std::string::npos) << out;
  EXPECT_NE(out.find("] INFO Speech: on this computer, Qwen3-ASR model not downloaded; Polish: on this "
                     "computer, Qwen3.5-2B model not downloaded: rule polish only"),
            std::string::npos)
      << out;
  EXPECT_EQ(testing_support::read_file(settings_file), onboarded);
}

TEST(StartupTest, AnIgnoredAddressOverrideIsNamed) {
  TempDir home;
  std::string out;
  ASSERT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=sim VOXQUILL_OPENAI_API=http://api.example", out), 0) << out;
  EXPECT_NE(out.find("ERROR VOXQUILL_OPENAI_API ignored: plain http:// is accepted only for this machine"),
            std::string::npos)
      << out;
}

// A logout's SIGHUP, SIGINT and SIGTERM each end the running process as Quit does: status 0 after the
// loop's end (where the clipboard is handed over), not the signal's default death.
TEST(StartupTest, EachQuitSignalEndsTheRunningProcessWithStatus0) {
  for (const auto& [name, signal] : std::vector<std::pair<const char*, int>>{
           {"SIGHUP", SIGHUP}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(name);
    TempDir home;
    testing_support::VoxquillProcess p({{"HOME", home.path().string()}, {"VOXQUILL_PLATFORM", "sim"}},
                                       home.path() / "out.txt");
    ASSERT_TRUE(p.started());
    ASSERT_TRUE(p.wait_for("] INFO start-up complete", 20s)) << p.output();
    EXPECT_EQ(p.end_by(signal), 0) << p.output();
    EXPECT_NE(p.output().find("] INFO quitting"), std::string::npos) << p.output();
  }
}

// Outside smoke mode the process runs its hot keys and its session monitor until SIGTERM, which ends it
// with status 0.
TEST(StartupTest, ARunningProcessStartsItsHotKeysAndEndsOnSigterm) {
  TempDir home;
  testing_support::VoxquillProcess p({{"HOME", home.path().string()}, {"VOXQUILL_PLATFORM", "sim"}},
                                     home.path() / "out.txt");
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(p.wait_for("] INFO start-up complete", 20s)) << p.output();
  EXPECT_NE(p.output().find("] INFO hot keys on"), std::string::npos) << p.output();
  EXPECT_NE(p.output().find("] INFO session monitor on"), std::string::npos) << p.output();
  EXPECT_EQ(p.terminate(), 0) << p.output();
  EXPECT_NE(p.output().find("] INFO quitting"), std::string::npos) << p.output();
}

// A command name taken twice would leave one of the two bodies unreachable: start-up stops instead.
TEST(StartupTest, ACommandNameTakenTwiceStopsStartUp) {
  shell::StartupOptions opts;
  opts.backend = platform::Backend::Sim;
  opts.command_table = [] {
    commands::CommandTable table = commands::default_command_table();
    commands::add_learning_commands(table);
    return table;
  };
  auto started = shell::run_startup(opts);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "command `learned_terms_list` is registered twice");
}

// The context is built on a thread of its own with an 8 MiB stack; its failure, thrown or answered, is the
// error start-up stops with (status 101 in main).
TEST(StartupTest, TheContextIsBuiltOnItsOwnDeepStackAndItsFailureStopsStartUp) {
  const pthread_t caller = pthread_self();
  std::size_t stack = 0;
  bool other_thread = false;
  auto built = shell::build_context_on_thread([&]() -> vq::Result<app_context::AppContext> {
    other_thread = !pthread_equal(caller, pthread_self());
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return app_context::build_app_context(nullptr);
  });
  ASSERT_TRUE(built) << built.error().message();
  EXPECT_EQ(built->windows.size(), 4u);
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u * 1024 * 1024);

  struct Case {
    const char* what;
    std::function<vq::Result<app_context::AppContext>()> build;
    std::string message;
  };
  const std::vector<Case> cases{
      {"answered", []() -> vq::Result<app_context::AppContext> { return vq::fail("no index"); },
       "the generated application context failed during creation: no index"},
      {"thrown", []() -> vq::Result<app_context::AppContext> { throw std::runtime_error("bad pack"); },
       "the generated application context failed during creation: bad pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto failed = shell::build_context_on_thread(c.build);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), c.message);
  }
}

// The desktop backend without a display to draw on: one line saying so and status 1, nothing started.
TEST(StartupTest, TheDesktopBackendWithoutADisplayEndsWithStatus1AndItsLine) {
  TempDir home;
  testing_support::VoxquillProcess p({{"HOME", home.path().string()}, {"VOXQUILL_PLATFORM", "linux"}},
                                     home.path() / "out.txt");
  ASSERT_TRUE(p.started());
  EXPECT_EQ(p.wait_exit(20s), 1) << p.output();
  const std::string out = p.output();
  EXPECT_NE(out.find("] ERROR Voxquill needs an X display: no display: GTK could not start"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("start-up complete"), std::string::npos) << out;
  EXPECT_EQ(out.find("settings loaded"), std::string::npos) << out;
}

TEST(StartupTest, UnknownPlatformFailsWithStatus101) {
  TempDir home;
  std::string out;
  EXPECT_EQ(run_smoke(home, "VOXQUILL_PLATFORM=bogus", out), 101);
  EXPECT_NE(out.find("unknown platform \"bogus\""), std::string::npos) << out;
}

}  // namespace
