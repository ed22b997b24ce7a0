// The texts of a translation request and the reading of a model's JSON reply, and the language names of a
// pair that both start from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "polish/translate_text/prompts.hpp"
#include "test_support.hpp"
#include "translation/translate/lang_names.hpp"

namespace translate {
namespace {

std::string golden(const std::string& name) {
  const char* dir = std::getenv("VOXQUILL_APP_TEST_DATA");
  EXPECT_NE(dir, nullptr);
  return testing_support::read_file(std::filesystem::path(dir ? dir : ".") / "translate" / name);
}

TEST(LangNamesTest, CodesAndPairs) {
  struct Case {
    const char* code;
    const char* name;
  } names[] = {
      {"en", "English"}, {"zh", "Chinese (Simplified)"},
      {"ar", "Arabic"},  {"EN", "EN"},
      {"eng", "eng"},    {"xx", "xx"},
      {"", ""},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(lang_name(c.code), c.name);
  }

  using Names = std::optional<std::pair<std::string, std::string>>;
  struct PairCase {
    const char* pair;
    Names names;
  } pairs[] = {
      {"zh-en", std::pair<std::string, std::string>{"Chinese (Simplified)", "English"}},
      {"en-fr", std::pair<std::string, std::string>{"English", "French"}},
      {"xx-en", std::pair<std::string, std::string>{"xx", "English"}},
      {"-en", std::pair<std::string, std::string>{"", "English"}},
      {"zh", std::nullopt},
      {"zh-en-ja", std::nullopt},
      {"zh-en-", std::nullopt},
  };
  for (const auto& c : pairs) {
    SCOPED_TRACE(c.pair);
    EXPECT_EQ(pair_lang_names(c.pair), c.names);
  }
}

TEST(TranslationSystemPromptTest, ZhEnPromptForChineseSpeech) {
  EXPECT_EQ(translation_system_prompt("今天下午三点开会", "Chinese (Simplified)", "English"),
            golden("zh_en_system_prompt.txt"));
}

TEST(TranslationSystemPromptTest, NamesTheTargetOfTheUtterance) {
  struct Case {
    const char* text;
    const char* first;
    const char* second;
    const char* first_line;
    const char* rule_1;
  } cases[] = {
      {"The meeting is at three", "Chinese (Simplified)", "English",
       "Translate the input into Chinese (Simplified).",
       "1. Output ONLY the Chinese (Simplified) translation, nothing else."},
      {"Bonjour", "English", "French", "Translate the input into French.",
       "1. Output ONLY the French translation, nothing else."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string prompt = translation_system_prompt(c.text, c.first, c.second);
    const std::string first_line = prompt.substr(0, prompt.find('\n'));
    EXPECT_TRUE(first_line.ends_with(c.first_line)) << first_line;
    EXPECT_NE(prompt.find(std::string("\n") + c.rule_1 + "\n"), std::string::npos);
    EXPECT_EQ(prompt.find("{target}"), std::string::npos);
    EXPECT_FALSE(prompt.ends_with("\n"));
  }
}

TEST(ExtractJsonBlockTest, WholeTextThenOutermostBraces) {
  using vq::json::Value;
  struct Case {
    const char* name;
    const char* text;
    std::optional<Value> value;
  } cases[] = {
      {"plain number", "42", Value(42)},
      {"object in prose", "Sure! {\"title\": \"A\"} Hope this helps.", Value{{"title", "A"}}},
      {"fenced code block", "```json\n{\"a\": [1, {\"b\": 2}]}\n```", Value{{"a", {1, {{"b", 2}}}}}},
      {"closing brace first", "} then {", std::nullopt},
      {"no braces", "no json here", std::nullopt},
      {"broken inside", "x {\"a\": } y", std::nullopt},
      {"only an opening brace", "{\"a\": 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extract_json_block(c.text), c.value);
  }
}

// `n` times `s`.
std::string times(size_t n, std::string_view s) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ReadSummaryReplyTest, TitleSummaryAndTags) {
  struct Case {
    const char* name;
    std::string content;
    SummaryReply reply;
  } cases[] = {
      {"tags cleaned, four kept",
       R"({"title": " Plan ", "summary": " We talked. ", "tags": ["#music", "  ", "##a", 5, "b", "c", "d"]})",
       {"Plan", "We talked.", {"music", "a", "b", "c"}}},
      {"prose around the object, empty summary",
       "Here it is:\n{\"title\": \"Launch\", \"summary\": \"\", \"tags\": [\"#plan\", \" \", \"x\", \"y\", "
       "\"z\"]}\nThanks",
       {"Launch", "", {"plan", "x", "y", "z"}}},
      {"tags not an array", R"({"title": "T", "tags": "a,b"})", {"T", "", {}}},
      {"a title that is no string", R"({"title": 7, "summary": "S"})", {"", "S", {}}},
      {"a bare hash mark is no tag", R"({"title": "T", "tags": ["#", " # ", "# x"]})", {"T", "", {"x"}}},
      {"no JSON", "Title: something", {}},
      {"JSON that is no object", "[1, 2]", {}},
      // Texts beyond any the request asks for are cut, at a character.
      {"a title 200,038 characters long",
       R"({"title": ")" + std::string(200'038, 't') + R"(", "summary": "S"})",
       {std::string(MAX_SUMMARY_TITLE_CHARS, 't'), "S", {}}},
      {"a title of three-byte characters",
       R"({"title": ")" + times(MAX_SUMMARY_TITLE_CHARS + 1, "会") + R"("})",
       {times(MAX_SUMMARY_TITLE_CHARS, "会"), "", {}}},
      {"a title of four-byte characters",
       R"({"title": ")" + times(MAX_SUMMARY_TITLE_CHARS + 1, "😀") + R"("})",
       {times(MAX_SUMMARY_TITLE_CHARS, "😀"), "", {}}},
      {"a title just at the bound",
       R"({"title": ")" + std::string(MAX_SUMMARY_TITLE_CHARS, 'x') + R"("})",
       {std::string(MAX_SUMMARY_TITLE_CHARS, 'x'), "", {}}},
      {"a cut that ends in white space",
       R"({"title": ")" + std::string(MAX_SUMMARY_TITLE_CHARS - 2, 'a') + "  b" + R"("})",
       {std::string(MAX_SUMMARY_TITLE_CHARS - 2, 'a'), "", {}}},
      {"a summary of two-byte characters",
       R"({"title": "T", "summary": ")" + times(MAX_SUMMARY_TEXT_CHARS * 5, "é") + R"("})",
       {"T", times(MAX_SUMMARY_TEXT_CHARS, "é"), {}}},
      {"long tags",
       R"({"title": "T", "tags": ["#)" + std::string(100'000, 'x') + R"(", ")" +
           times(MAX_SUMMARY_TAG_CHARS + 6, "标") + R"(", "short"]})",
       {"T", "", {std::string(MAX_SUMMARY_TAG_CHARS, 'x'), times(MAX_SUMMARY_TAG_CHARS, "标"), "short"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_summary_reply(c.content), c.reply);
  }
}

}  // namespace
}  // namespace translate
