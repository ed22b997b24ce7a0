#include "persist/settings/user_settings.hpp"

#include <gtest/gtest.h>
#include <cstdlib>

#include "test_support.hpp"

namespace settings {
namespace {

std::string fixture(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  return testing_support::read_file(std::filesystem::path(dir ? dir : "") / "settings" / name);
}

vq::Result<UserSettings> read_text(const std::string& text) {
  auto parsed = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
  if (!parsed) return vq::Unexpected(parsed.error());
  return read_user_settings(*parsed);
}

// The file's form and the `get_settings` reply's.
std::string to_pretty_text(const UserSettings& s) { return vq::json::to_pretty(write_user_settings(s)); }
std::string to_compact_text(const UserSettings& s) { return vq::json::to_compact(write_user_settings(s)); }

TEST(UserSettingsWriteTest, DefaultRecordIsByteExactInBothForms) {
  const UserSettings d;
  ASSERT_FALSE(fixture("default.json").empty());
  EXPECT_EQ(to_pretty_text(d), fixture("default.json"));
  EXPECT_EQ(to_compact_text(d), fixture("default.compact.json"));
  // Both forms read back to the same record, general first and translate last.
  EXPECT_EQ(*read_text(fixture("default.json")), d);
  EXPECT_EQ(*read_text(fixture("default.compact.json")), d);
  const auto v = write_user_settings(d);
  EXPECT_EQ(v.begin().key(), "general");
  EXPECT_EQ((--v.end()).key(), "translate");
}

TEST(UserSettingsWriteTest, EveryValueSurvivesARoundTrip) {
  UserSettings s;
  s.general = {true, true, false, "zh", "dark", true, true};
  s.audio = {0, 0.3f, 4294967295u, 1};
  s.shortcuts.send = {KeyList{"Option", "Return"}, MouseBinding{31, {"Fn", "Shift"}}};
  s.shortcuts.translate.keys.reset();
  s.output = {true, true, "引号 \"quoted\" \\ back\nslash\x01", "none", RewriteLevel::Raw, false};
  s.provider = {EngineMode::Offline, "nemotron", "qwen3_06b", SttProvider::Zipformer, "off", "x", "y", "ja"};
  s.translate.mode = EngineMode::Custom;
  s.translate.stt_provider = SttProvider::Parakeet;
  s.translate.view_mode = translate::ViewMode::Caption;
  s.translate.chat_geometry = {-2147483647 - 1, 2147483647, 0.5, 1e6};
  s.translate.window_width = 640.0;
  for (const std::string& text : {to_pretty_text(s), to_compact_text(s)}) {
    SCOPED_TRACE(text);
    auto back = read_text(text);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, s);
  }
  // Only the quote, the backslash and control characters are escaped; other text stays UTF-8.
  EXPECT_NE(to_compact_text(s).find(R"("customVocabulary":"引号 \"quoted\" \\ back\nslash\u0001")"),
            std::string::npos);
  EXPECT_NE(to_compact_text(s).find(R"("voiceThreshold":0.3,)"), std::string::npos);
}

TEST(UserSettingsReadTest, SectionsAndKeysDefaultOrFail) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {"{}", nullptr},
      {R"({"unknown": [1, {"a": null}], "general": {"beta": true}})", nullptr},
      {R"({"audio": {"silenceMs": 700}})", "audio: missing field `voiceThreshold`"},
      {R"({"output": {}})", "output: missing field `autoCopyTranscript`"},
      {R"({"general": {"soundFeedback": null}})",
       "general: soundFeedback: invalid type: null, expected a boolean"},
      {R"({"general": null})", "general: invalid type: null, expected struct GeneralSettings"},
      {R"({"general": {"uiLanguage": 3}})",
       "general: uiLanguage: invalid type: integer `3`, expected a string"},
      {R"({"output": {"autoCopyTranscript": false, "rewriteLevel": "Polish"}})",
       "output: rewriteLevel: unknown variant `Polish`, expected one of `raw`, `polish`, `organize`"},
      {R"({"provider": {"sttProvider": "moonshine"}})",
       "provider: sttProvider: unknown variant `moonshine`, expected one of `openai`, `groq`, `sensevoice`, "
       "`qwen3asr`, `whisper`, `funasr`, `paraformer`, `nemotron`, `parakeet`, `zipformer`"},
      {R"({"provider": {"mode": {"online": null, "offline": null}}})",
       "provider: mode: invalid value: map, expected map with a single key"},
      {R"({"provider": {"mode": {}}})", "provider: mode: invalid value: map, expected map with a single key"},
      {R"({"provider": {"mode": 1}})",
       "provider: mode: invalid type: integer `1`, expected an enumeration name"},
      {"null", "invalid type: null, expected struct UserSettings"},
      {R"("settings")", "invalid type: string \"settings\", expected struct UserSettings"},
      {"[{}, null]", "audio: invalid type: null, expected struct AppConfig"},
      {"[{}, [700, 0.002, 180, 60], {}, [false], {}, {}, {}]",
       "invalid length 7, expected struct UserSettings with 6 elements"},
      {"[{}, [700, 0.002, 180]]", "audio: missing field `maxUtteranceSecs`"},
      {"[{}, [700, 0.002, 180, 60, 1]]",
       "audio: invalid length 5, expected struct AppConfig with 4 elements"},
      {R"({"audio": {"silenceMs": 1, "voiceThreshold": 1e300, "minVoiceMs": 1, "maxUtteranceSecs": 1}})",
       "audio: voiceThreshold: invalid value: floating point `1e+300`, expected a number within f32 range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text);
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, UserSettings{});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(UserSettingsReadTest, UnsignedIntegersAreCheckedByLexemeAndRange) {
  struct Case {
    const char* value;
    std::optional<uint32_t> expect;
  } cases[] = {{"0", 0u},
               {"4294967295", 4294967295u},
               {"700.0", std::nullopt},
               {"7e2", std::nullopt},
               {"-1", std::nullopt},
               {"4294967296", std::nullopt},
               {"\"700\"", std::nullopt},
               {"null", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string text = std::string(R"({"audio": {"silenceMs": )") + c.value +
                             R"(, "voiceThreshold": 1, "minVoiceMs": 180, "maxUtteranceSecs": 60}})";
    auto r = read_text(text);
    if (c.expect) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->audio.silence_ms, *c.expect);
      EXPECT_EQ(r->audio.voice_threshold, 1.0f);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message().rfind("audio: silenceMs: ", 0), 0u) << r.error().message();
    }
  }
}

TEST(UserSettingsReadTest, ProviderModeDependsOnWhetherTheSectionIsPresent) {
  EXPECT_EQ(read_text("{}")->provider.mode, EngineMode::Online);
  EXPECT_EQ(read_text(R"({"provider": {}})")->provider.mode, EngineMode::Custom);
  auto groq = read_text(R"({"provider": {"sttProvider": "groq"}})");
  ASSERT_TRUE(groq);
  ProviderSettings expect;
  expect.mode = EngineMode::Custom;
  expect.stt_provider = SttProvider::Groq;
  EXPECT_EQ(groq->provider, expect);
  EXPECT_EQ(read_text(R"({"provider": []})")->provider.mode, EngineMode::Custom);
}

TEST(UserSettingsReadTest, EnumUnitObjectsDuplicatesAndPositionalSections) {
  auto organize =
      read_text(R"({"output": {"autoCopyTranscript": false, "rewriteLevel": {"organize": null}}})");
  ASSERT_TRUE(organize);
  EXPECT_EQ(organize->output.rewrite_level, RewriteLevel::Organize);
  EXPECT_FALSE(read_text(R"({"output": {"autoCopyTranscript": false, "rewriteLevel": {"organize": 1}}})"));

  // The later of two members with the same key counts, at the top level and inside a section.
  auto twice = read_text(R"({"general": {"onboarded": true}, "general": {"soundFeedback": false,
                             "soundFeedback": true, "appearance": "dark"}})");
  ASSERT_TRUE(twice);
  EXPECT_FALSE(twice->general.onboarded);
  EXPECT_TRUE(twice->general.sound_feedback);
  EXPECT_EQ(twice->general.appearance, "dark");

  // A record of one element reads it as `general`; the rest takes the defaults.
  auto one = read_text("[{}]");
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, UserSettings{});
  auto partial = read_text(R"([[true, true], [1, 0.5, 2, 3], [], [false, true]])");
  ASSERT_TRUE(partial) << partial.error().message();
  EXPECT_TRUE(partial->general.launch_at_login);
  EXPECT_TRUE(partial->general.hide_dock_icon);
  EXPECT_TRUE(partial->general.sound_feedback);
  EXPECT_EQ(partial->audio, (AppConfig{1, 0.5f, 2, 3}));
  EXPECT_EQ(partial->shortcuts, ShortcutSettings{});
  EXPECT_TRUE(partial->output.restore_focus);
  EXPECT_EQ(partial->output.lexicon_mode, "all");
}

TEST(UserSettingsReadTest, ArrayFormFixtureReadsEverySection) {
  auto r = read_text(fixture("array-form.json"));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->general, (GeneralSettings{true, false, true, "en", "light", true, false}));
  EXPECT_EQ(r->audio, (AppConfig{800, 0.0025f, 200, 30}));
  EXPECT_EQ(r->shortcuts.hold, (DeviceShortcut{KeyList{"Control", "Option"}, MouseBinding{5, {"Command"}}}));
  EXPECT_EQ(r->shortcuts.send, (DeviceShortcut{std::nullopt, MouseBinding{6, {}}}));
  EXPECT_EQ(r->shortcuts.translate.keys, KeyList{"Option"});
  EXPECT_EQ(r->output, (OutputSettings{true, true, "Acme", "en", RewriteLevel::Raw, false}));
  EXPECT_EQ(r->provider, (ProviderSettings{EngineMode::Offline, "whisper", "qwen3_17b", SttProvider::Groq,
                                           "off", "gpt-4o-transcribe", "openai:gpt-4o", "en"}));
  EXPECT_EQ(r->translate.language_pair, "en-zh");
  EXPECT_EQ(r->translate.view_mode, translate::ViewMode::Caption);
  EXPECT_EQ(r->translate.chat_geometry, (translate::ViewGeometry{10, 20, 300.5, 240.0}));
  EXPECT_EQ(r->translate.window_height, 500.0);
  // Written back in the object form, it reads to the same record.
  EXPECT_EQ(*read_text(to_pretty_text(*r)), *r);
}

TEST(SettingsEnumTest, NamesAndLabels) {
  const auto stored = [](auto value) { return vq::json::to_compact(vq::json::write(value)); };
  EXPECT_EQ(stored(EngineMode::Offline), "\"offline\"");
  EXPECT_EQ(stt_provider_name(SttProvider::Qwen3Asr), "qwen3asr");
  EXPECT_EQ(stt_provider_name(SttProvider::Zipformer), "zipformer");
  EXPECT_EQ(rewrite_level_name(RewriteLevel::Organize), "organize");
  EXPECT_EQ(rewrite_level_label(RewriteLevel::Raw), "Raw");
  EXPECT_EQ(stored(TriggerType::AlwaysOn), "\"alwayson\"");
  EXPECT_EQ(stored(OutputTarget::TypeInto), "\"typeinto\"");
  EXPECT_EQ(stored(OutputTarget::Clipboard), "\"clipboard\"");
  EXPECT_EQ(*vq::json::read<SttProvider>(vq::json::Value(std::string("funasr"))), SttProvider::FunAsr);
  EXPECT_FALSE(
      vq::json::read<SttProvider>(vq::json::Value(std::string("FunAsr"))));  // names are case-sensitive
  // The stored numbers are part of the format other records rely on.
  EXPECT_EQ(static_cast<int>(SttProvider::Parakeet), 8);
  EXPECT_EQ(static_cast<int>(SttProvider::Zipformer), 9);
  EXPECT_EQ(vq::json::to_compact(vq::json::write(TriggerType::Toggle)), "\"toggle\"");
  for (const auto& [value, name] : STT_PROVIDER_NAMES) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(*vq::json::read<SttProvider>(vq::json::Value(std::string(name))), value);
    EXPECT_EQ(is_cloud_stt(value), name == "openai" || name == "groq");
  }
}

}  // namespace
}  // namespace settings
