#include "persist/settings/translate_settings.hpp"

#include <gtest/gtest.h>

#include "persist/settings/user_settings.hpp"

namespace translate {
namespace {

using settings::EngineMode;
using settings::SttProvider;

vq::json::Value parse(const std::string& text) {
  return *vq::json::parse(text, vq::json::DuplicateKeys::LaterWins);
}

vq::Result<TranslateSettings> read_text(const std::string& text) {
  return vq::json::read<TranslateSettings>(parse(text));
}

TranslateSettings custom_defaults() {
  TranslateSettings s;
  s.mode = EngineMode::Custom;
  return s;
}

TEST(TranslateSettingsTest, DefaultSectionIsWrittenWithEveryKey) {
  EXPECT_EQ(vq::json::to_compact(vq::json::write(TranslateSettings{})),
            R"({"mode":"online","languagePair":"zh-en","model":"gpt-4o-mini",)"
            R"("translationProvider":"openai:gpt-4o-mini","sttProvider":"openai","typeOutput":false,)"
            R"("skipSameLanguage":false,"interpret":false,"viewMode":"chat",)"
            R"("chatGeometry":{"x":null,"y":null,"width":null,"height":null},)"
            R"("captionGeometry":{"x":null,"y":null,"width":null,"height":null},)"
            R"("windowX":null,"windowY":null,"windowWidth":null,"windowHeight":null})");
}

TEST(TranslateSettingsTest, ModeDefaultsToCustomOnlyInAStoredSection) {
  EXPECT_EQ(*read_text("{}"), custom_defaults());
  EXPECT_EQ(*read_text("[]"), custom_defaults());
  auto whole = settings::read_user_settings(parse("{}"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->translate.mode, EngineMode::Online);
  auto pair = read_text(R"({"languagePair": "ja-en", "fontScale": 2})");
  ASSERT_TRUE(pair);
  TranslateSettings expect = custom_defaults();
  expect.language_pair = "ja-en";
  EXPECT_EQ(*pair, expect);
}

TEST(TranslateSettingsTest, ReadingRules) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  } cases[] = {
      {R"({"chatGeometry": null})", "chatGeometry: invalid type: null, expected struct ViewGeometry"},
      {R"({"windowX": 12.5})", "windowX: invalid type: floating point `12.5`, expected i32"},
      {R"({"windowX": 12.0})", "windowX: invalid type: floating point `12.0`, expected i32"},
      {R"({"windowX": 1e3})", "windowX: invalid type: floating point `1000.0`, expected i32"},
      {R"({"windowY": 2147483648})", "windowY: invalid value: integer `2147483648`, expected i32"},
      {R"({"windowWidth": "640"})", "windowWidth: invalid type: string \"640\", expected f64"},
      {R"({"viewMode": "Chat"})", "viewMode: unknown variant `Chat`, expected one of `chat`, `caption`"},
      {R"({"viewMode": null})", "viewMode: invalid type: null, expected an enumeration name"},
      {R"({"languagePair": null})", "languagePair: invalid type: null, expected a string"},
      {R"({"interpret": 0})", "interpret: invalid type: integer `0`, expected a boolean"},
      {R"({"sttProvider": "moonshine"})",
       "sttProvider: unknown variant `moonshine`, expected one of `openai`, `groq`, `sensevoice`, "
       "`qwen3asr`, "
       "`whisper`, `funasr`, `paraformer`, `nemotron`, `parakeet`, `zipformer`"},
      {R"({"chatGeometry": {"x": 1.5}})",
       "chatGeometry: x: invalid type: floating point `1.5`, expected i32"},
      {R"({"captionGeometry": [1, 2, 3]})",
       "captionGeometry: invalid length 3, expected struct ViewGeometry with 4 elements"},
      {R"({"captionGeometry": [1, 2, 3, 4, 5]})",
       "captionGeometry: invalid length 5, expected fewer elements in array"},
      {R"({"captionGeometry": "big"})",
       "captionGeometry: invalid type: string \"big\", expected struct ViewGeometry"},
      {"null", "invalid type: null, expected struct TranslateSettings"},
      {"true", "invalid type: boolean `true`, expected struct TranslateSettings"},
      {R"(["online", "zh-en", "m", "p", "openai", false, false, false, "chat", {}, {}, null, null, null, null, 1])",
       "invalid length 16, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }

  // An error inside the section makes the whole record unreadable.
  auto whole = settings::read_user_settings(parse(R"({"translate": {"chatGeometry": null}})"));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(),
            "translate: chatGeometry: invalid type: null, expected struct ViewGeometry");
}

TEST(TranslateSettingsTest, ValuesGeometriesAndPositionalForm) {
  auto r = read_text(R"({"chatGeometry": {"x": 10, "z": 1}, "windowWidth": 640, "viewMode": "caption",
                         "captionGeometry": [null, -5, 1100, null], "mode": {"offline": null}})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->chat_geometry, (ViewGeometry{10, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(r->caption_geometry, (ViewGeometry{std::nullopt, -5, 1100.0, std::nullopt}));
  EXPECT_EQ(r->window_width, 640.0);
  EXPECT_EQ(r->view_mode, ViewMode::Caption);
  EXPECT_EQ(r->mode, EngineMode::Offline);

  const std::string object = R"({"mode": "offline", "languagePair": "en-zh", "model": "gpt-4o",
      "translationProvider": "groq:openai/gpt-oss-20b", "sttProvider": "parakeet", "typeOutput": true,
      "skipSameLanguage": true, "interpret": true, "viewMode": "caption",
      "chatGeometry": {"x": -2147483648, "y": 2147483647, "width": 0.5, "height": 2},
      "captionGeometry": {"width": 3}, "windowX": 1, "windowY": 2, "windowWidth": 3.5, "windowHeight": 4})";
  const std::string array =
      R"(["offline", "en-zh", "gpt-4o", "groq:openai/gpt-oss-20b", "parakeet", true, true,
      true, "caption", [-2147483648, 2147483647, 0.5, 2], [null, null, 3, null], 1, 2, 3.5, 4])";
  auto from_object = read_text(object);
  auto from_array = read_text(array);
  ASSERT_TRUE(from_object) << from_object.error().message();
  ASSERT_TRUE(from_array) << from_array.error().message();
  EXPECT_EQ(*from_object, *from_array);
  EXPECT_EQ(from_object->stt_provider, SttProvider::Parakeet);
  EXPECT_EQ(from_object->window_height, 4.0);
  EXPECT_EQ(*read_text(vq::json::to_pretty(vq::json::write(*from_object))), *from_object);

  auto two = read_text(R"(["offline", "ko-en"])");
  ASSERT_TRUE(two);
  TranslateSettings expect = custom_defaults();
  expect.mode = EngineMode::Offline;
  expect.language_pair = "ko-en";
  EXPECT_EQ(*two, expect);
}

TEST(TranslateSettingsTest, LegacyWindowKeysFillOnlyAbsentChatFields) {
  TranslateSettings s;
  EXPECT_FALSE(fill_chat_geometry_from_legacy(s));
  EXPECT_EQ(s, TranslateSettings{});

  s.window_x = 120;
  s.window_y = -40;
  s.window_width = 640.0;
  s.chat_geometry.y = 7;  // a remembered value wins over the older key
  EXPECT_TRUE(fill_chat_geometry_from_legacy(s));
  EXPECT_EQ(s.chat_geometry, (ViewGeometry{120, 7, 640.0, std::nullopt}));
  EXPECT_EQ(s.caption_geometry, ViewGeometry{});
  // The older keys stay as stored, and a second pass changes nothing.
  EXPECT_EQ(s.window_x, 120);
  EXPECT_EQ(s.window_height, std::nullopt);
  EXPECT_FALSE(fill_chat_geometry_from_legacy(s));
}

}  // namespace
}  // namespace translate
