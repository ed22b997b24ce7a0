#include "persist/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

#include "base/app/app_handle_testing.hpp"
#include "test_support.hpp"

namespace settings {
namespace {

namespace fs = std::filesystem;
using testing_support::LogCapture;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::TempDir;
using testing_support::write_file;

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  const fs::path p = fs::path(dir ? dir : "") / "settings" / name;
  EXPECT_TRUE(fs::exists(p)) << p;
  return read_file(p);
}

std::vector<fs::path> kept_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

TEST(SettingsFileTest, WithoutPathOrFileTheDefaultsAndNothingIsWritten) {
  EXPECT_EQ(load_settings_from_disk(std::nullopt), UserSettings{});
  auto no_path = save_settings_to_disk(std::nullopt, UserSettings{});
  ASSERT_FALSE(no_path);
  EXPECT_EQ(no_path.error().message(),
            "could not save the settings: the application data folder is not available");

  TempDir dir;
  const fs::path path = dir / "data" / "settings.json";
  EXPECT_EQ(load_settings_from_disk(path), UserSettings{});
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.parent_path()));

  // Before the application handle is stored, the global forms have no path either.
  app::reset_app_handle_for_tests();
  EXPECT_EQ(load_settings_from_disk(), UserSettings{});
  EXPECT_FALSE(save_settings_to_disk(UserSettings{}));
}

TEST(SettingsFileTest, DefaultFileLoadsAndSavesByteExact) {
  ScopedAppHandle h;
  LogCapture logs;
  const fs::path path = h.file("settings.json");
  write_file(path, fixture("default.json"));
  const UserSettings loaded = load_settings_from_disk();
  EXPECT_EQ(loaded, UserSettings{});
  ASSERT_TRUE(save_settings_to_disk(loaded));
  EXPECT_EQ(read_file(path), fixture("default.json"));
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(kept_aside(h.data_dir()).empty());

  // The first save creates the folder and the file.
  ScopedAppHandle fresh;
  ASSERT_TRUE(save_settings_to_disk(UserSettings{}));
  EXPECT_EQ(read_file(fresh.file("settings.json")), fixture("default.json"));
}

TEST(SettingsFileTest, OlderVersionFileIsMigratedAndRepaired) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(path, fixture("older-version.json"));
  const UserSettings s = load_settings_from_disk(path);

  UserSettings expect;
  expect.general.launch_at_login = true;
  expect.general.sound_feedback = false;
  expect.general.onboarded = true;
  expect.audio = {900, 0.0035f, 220, 45};
  // Stored tokens come back canonical; the undo-rewrite default clashed with pasteLast and is dropped.
  expect.shortcuts.hold.keys = KeyList{"Fn"};
  expect.shortcuts.toggle = {KeyList{"Fn", "Space"}, MouseBinding{4, {"Fn", "Shift"}}};
  expect.shortcuts.paste_last.keys = KeyList{"Control", "Shift", "Command", "V"};
  expect.shortcuts.undo_rewrite.keys.reset();
  expect.output.auto_copy_transcript = true;
  expect.output.custom_vocabulary = "Kubernetes\nVoxQuill";
  expect.output.rewrite_level = RewriteLevel::Organize;  // from organizeTranscript true
  expect.provider.mode = EngineMode::Custom;             // a provider section without mode
  expect.provider.stt_provider = SttProvider::SenseVoice;
  expect.provider.custom_llm = "local";
  expect.provider.stt_language = "zh";
  expect.translate.mode = EngineMode::Custom;  // a translate section without mode
  expect.translate.language_pair = "ja-en";
  expect.translate.interpret = true;
  expect.translate.window_x = 120;
  expect.translate.window_y = -40;
  expect.translate.window_width = 640.0;
  expect.translate.window_height = 480.5;
  EXPECT_EQ(s, expect);

  // Loading writes nothing; the next save writes the migrated record without the legacy key.
  EXPECT_EQ(read_file(path), fixture("older-version.json"));
  ASSERT_TRUE(save_settings_to_disk(path, s));
  EXPECT_EQ(read_file(path), fixture("older-version.saved.json"));
  EXPECT_EQ(load_settings_from_disk(path), s);
  EXPECT_TRUE(kept_aside(dir.path()).empty());
}

TEST(SettingsFileTest, NewerVersionFileKeepsKnownKeysAndDropsTheRest) {
  TempDir dir;
  LogCapture logs;
  const fs::path path = dir / "settings.json";
  write_file(path, fixture("newer-version.json"));
  const UserSettings s = load_settings_from_disk(path);
  EXPECT_EQ(s.general, (GeneralSettings{false, true, true, "zh", "dark", true, true}));
  EXPECT_EQ(s.audio, (AppConfig{650, 1.0f, 150, 120}));
  EXPECT_EQ(s.shortcuts.hold, (DeviceShortcut{KeyList{"Option"}, MouseBinding{3, {}}}));
  EXPECT_EQ(s.shortcuts.send, (DeviceShortcut{KeyList{"Option", "Return"}, MouseBinding{3, {"Shift"}}}));
  EXPECT_EQ(s.shortcuts.undo_rewrite.keys, std::nullopt);
  EXPECT_EQ(s.output,
            (OutputSettings{false, true, "VoxQuill\n张三 -> 章三", "zh", RewriteLevel::Organize, false}));
  EXPECT_EQ(s.provider, (ProviderSettings{EngineMode::Offline, "nemotron", "qwen35_4b",
                                          SttProvider::Zipformer, "groq:openai/gpt-oss-120b",
                                          "whisper-large-v3-turbo", "openai:gpt-4.1-mini", "auto"}));
  EXPECT_EQ(s.translate.stt_provider, SttProvider::Parakeet);
  EXPECT_EQ(s.translate.chat_geometry, (translate::ViewGeometry{-1200, 30, 560.5, 400.0}));
  EXPECT_EQ(s.translate.caption_geometry, (translate::ViewGeometry{100, std::nullopt, 1100.0, std::nullopt}));

  ASSERT_TRUE(save_settings_to_disk(path, s));
  const std::string saved = read_file(path);
  for (const char* gone : {"schemaVersion", "autoUpdate", "noiseGate", "clicks", "screenshot",
                           "smartPunctuation", "cloudRegion", "screen", "fontScale", "history"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(saved.find(gone), std::string::npos);
  }
  EXPECT_EQ(saved, vq::json::to_pretty(write_user_settings(s)));
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(kept_aside(dir.path()).empty());
}

TEST(SettingsFileTest, UnreadableFilesGiveDefaultsAndAreKeptAsideAtTheNextSave) {
  struct Case {
    std::string name;  // a fixture, or inline text below
    std::string text;
    const char* named_in_log;  // what the ERROR line must name
  } cases[] = {
      {"damaged-empty.json", "", "settings.json"},
      {"damaged-null.json", "", "expected struct UserSettings"},
      {"damaged-trailing-text.json", "", "settings.json"},
      {"damaged-bom.json", "", "byte-order mark"},
      {"silence-ms-fraction.json", "", "silenceMs"},
      {"silence-ms-negative.json", "", "silenceMs"},
      {"silence-ms-too-large.json", "", "silenceMs"},
      {"newer-version-engine.json", "", "sttProvider: unknown variant `moonshine`"},
      {"", R"({"general": {"soundFeedback": "yes"}})", "soundFeedback"},
      {"", "{\"general\": {\"uiLanguage\": \"\xff\"}}", "invalid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.empty() ? c.text : c.name);
    ScopedAppHandle h;
    LogCapture logs;
    const fs::path path = h.file("settings.json");
    const std::string original = c.name.empty() ? c.text : fixture(c.name);
    write_file(path, original);

    // Loading is silent and leaves the file alone.
    EXPECT_EQ(load_settings_from_disk(), UserSettings{});
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(read_file(path), original);

    // The next save keeps the old file under another name, with one ERROR line that says why.
    UserSettings changed;
    changed.general.onboarded = true;
    ASSERT_TRUE(save_settings_to_disk(changed));
    EXPECT_EQ(load_settings_from_disk(), changed);
    const auto aside = kept_aside(h.data_dir());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside[0]), original);
    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, logging::Level::Error);
    EXPECT_NE(lines[0].message.find(aside[0].filename().string()), std::string::npos) << lines[0].message;
    EXPECT_NE(lines[0].message.find(c.named_in_log), std::string::npos) << lines[0].message;

    // Later saves write over the good file without further lines.
    ASSERT_TRUE(save_settings_to_disk(changed));
    EXPECT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(kept_aside(h.data_dir()).size(), 1u);
  }
}

TEST(SettingsFileTest, OrganizeTranscriptMigration) {
  struct Case {
    const char* output;
    RewriteLevel level;
  } cases[] = {
      {R"({"autoCopyTranscript": false, "organizeTranscript": true})", RewriteLevel::Organize},
      {R"({"autoCopyTranscript": false, "organizeTranscript": true, "rewriteLevel": "raw"})",
       RewriteLevel::Raw},
      {R"({"autoCopyTranscript": false, "organizeTranscript": false})", RewriteLevel::Polish},
      {R"({"autoCopyTranscript": false, "organizeTranscript": "yes"})", RewriteLevel::Polish},
      {R"({"autoCopyTranscript": false, "organizeTranscript": null, "rewriteLevel": "organize"})",
       RewriteLevel::Organize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file(path, std::string(R"({"output": )") + c.output + "}");
    const UserSettings s = load_settings_from_disk(path);
    EXPECT_EQ(s.output.rewrite_level, c.level);
    ASSERT_TRUE(save_settings_to_disk(path, s));
    const std::string saved = read_file(path);
    EXPECT_EQ(saved.find("organizeTranscript"), std::string::npos);
    EXPECT_NE(
        saved.find(std::string("\"rewriteLevel\": \"") + std::string(rewrite_level_name(c.level)) + "\""),
        std::string::npos);
    EXPECT_TRUE(kept_aside(dir.path()).empty());
  }

  // The migration works on the parsed value only and never touches anything but `output`.
  vq::json::Value v = *vq::json::parse(R"({"organizeTranscript": true, "output": [true]})");
  const vq::json::Value before = v;
  migrate_rewrite_level(v);
  EXPECT_EQ(v, before);
}

// A file whose sections lack some keys (written by hand, or by an older build) keeps every key it has and
// takes the defaults for the rest: before, one missing key cost the whole file, and the lock line then
// said onboarding was not done.
TEST(SettingsFileTest, APartialSectionKeepsItsKeysAndTheRestOfTheFile) {
  TempDir dir;
  const fs::path path = dir / "settings.json";
  write_file(
      path,
      R"({"general": {"onboarded": true}, "output": {"rewriteLevel": "raw"}, "audio": {"minVoiceMs": 250}})");
  const UserSettings s = load_settings_from_disk(path);
  UserSettings want;
  want.general.onboarded = true;
  want.output.rewrite_level = RewriteLevel::Raw;
  want.audio.min_voice_ms = 250;
  EXPECT_EQ(s, want);
  EXPECT_TRUE(kept_aside(dir.path()).empty());
}

TEST(SettingsFileTest, ShortcutRepairAfterLoading) {
  struct Case {
    const char* name;
    const char* shortcuts;
    ShortcutSettings expect;
  };
  ShortcutSettings undo_dropped;
  undo_dropped.paste_last.keys = KeyList{"Control", "Shift", "Command", "V"};
  undo_dropped.undo_rewrite.keys.reset();
  ShortcutSettings translate_on_v = undo_dropped;
  translate_on_v.paste_last = ShortcutSettings{}.paste_last;
  translate_on_v.translate.keys = KeyList{"Control", "Shift", "Command", "V"};
  const Case cases[] = {
      {"no undoRewrite, a binding clashes with its default",
       R"({"pasteLast": {"keys": ["Control", "Shift", "Command", "V"]}})", undo_dropped},
      {"no undoRewrite, positional section",
       R"([[["Fn"], null], [["Fn", "Space"], null], [null, null], [["Control", "Shift", "Command", "V"]]])",
       undo_dropped},
      {"no undoRewrite, the translate binding clashes",
       R"({"translate": {"keys": ["control", "shift", "command",
       "v"]}})",
       translate_on_v},
      {"undoRewrite stored and clashing", R"({"undoRewrite": {"keys": ["Control", "Command", "V"]}})",
       ShortcutSettings{}},
      {"undoRewrite stored without keys, still invalid",
       R"({"undoRewrite": {"keys": null}, "hold": {"keys": []}})", ShortcutSettings{}},
      {"no undoRewrite, invalid for another reason", R"({"toggle": {"keys": ["hyper"]}})",
       ShortcutSettings{}},
      {"no undoRewrite, a clash dropping it cannot mend",
       R"({"hold": {"keys": ["Option"]}, "toggle": {"keys": ["option"]}})", ShortcutSettings{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "settings.json";
    write_file(path, std::string(R"({"general": {"onboarded": true}, "shortcuts": )") + c.shortcuts + "}");
    const UserSettings s = load_settings_from_disk(path);
    EXPECT_EQ(s.shortcuts, c.expect);
    EXPECT_TRUE(s.general.onboarded);  // the other sections stay as stored
  }
}

TEST(SettingsFileTest, FailedWritesAreReported) {
  TempDir dir;
  write_file(dir / "not-a-folder", "x");
  const UserSettings s;
  auto r = save_settings_to_disk(dir / "not-a-folder" / "settings.json", s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("could not save the settings: ", 0), 0u) << r.error().message();

  // A folder in the place of the file: the rename fails, nothing is lost, no temporary file stays behind.
  fs::create_directories(dir / "taken" / "settings.json" / "inside");
  auto taken = save_settings_to_disk(dir / "taken" / "settings.json", s);
  ASSERT_FALSE(taken);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "settings.json" / "inside"));
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir / "taken")) ++entries;
  EXPECT_EQ(entries, 1u);
}

}  // namespace
}  // namespace settings
