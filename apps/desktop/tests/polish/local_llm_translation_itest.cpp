// Local translation and summary on real llama.cpp with the staircase models of tools/tiny-models/llm, each
// of which gives one fixed greedy reply to any prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>

#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/engine_testing.hpp"
#include "polish/local_llm/files.hpp"
#include "polish/local_llm/translation.hpp"
#include "test_support.hpp"
#include "voxquill/unicode.hpp"

namespace local_llm {

void PrintTo(const TitleSummary& s, std::ostream* os) {
  *os << "{\"" << s.title << "\", \"" << s.summary << "\"}";
}

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_for_tests();
    app_ = app::AppHandle{tmp_.path(), std::nullopt, nullptr};
    fs::create_directories(*download::model_dir(&app_));
  }
  void TearDown() override { reset_for_tests(); }

  // Loads a generated model as the variant qwen3_06b.
  void load(const std::string& model) {
    const char* dir = std::getenv("VOXQUILL_TINY_LLM");
    ASSERT_NE(dir, nullptr) << "VOXQUILL_TINY_LLM names the folder of the generated models";
    const auto path = *download::model_path(&app_, LlmVariant::Qwen3_06b);
    fs::remove(path);
    fs::create_symlink(fs::path(dir) / model, path);
    reset_for_tests();
    auto loaded = load_variant(&app_, LlmVariant::Qwen3_06b);
    ASSERT_TRUE(loaded) << loaded.error().message();
  }

  TempDir tmp_;
  app::AppHandle app_;
};

TEST_F(TranslationTest, RepliesAreCleanedOrRefused) {
  struct Case {
    std::string model;
    std::string out;    // the translation, or
    std::string error;  // the failure
  } cases[] = {
      {"label-quotes.gguf", "Hello world", ""},
      {"corner-brackets.gguf", "Hello world", ""},
      {"curly-quotes.gguf", "“Hello world”", ""},
      {"empty-quotes.gguf", "", "empty translation"},
      {"endless.gguf", "", "translation reached the generation limit"},
  };
  for (const auto& c : cases) {
    load(c.model);
    auto r = translate("你好，世界", "English", "Chinese (Simplified)").wait();
    ASSERT_TRUE(r) << c.model << ": the job ran";
    if (c.error.empty()) {
      ASSERT_TRUE(*r) << c.model << ": " << r->error().message();
      EXPECT_EQ(**r, c.out) << c.model;
    } else {
      ASSERT_FALSE(*r) << c.model;
      EXPECT_EQ(r->error().message(), c.error) << c.model;
    }
    EXPECT_EQ(status(), ModelState::ready()) << c.model << ": failures leave the model loaded";
  }
}

TEST_F(TranslationTest, TitlesAndSummaries) {
  load("title-summary.gguf");
  auto labelled = summarize("A: shall we ship on Friday? B: yes.", "English").wait();
  ASSERT_TRUE(labelled && *labelled) << (labelled ? labelled->error().message() : "");
  EXPECT_EQ(**labelled, (TitleSummary{"Release plan", "They discussed the release."}));

  // The endless chain runs into the summary cap: one long line without a label, which becomes the title,
  // cut to 60 characters.
  load("endless.gguf");
  auto endless = summarize_blocking("A: hello.", "English");
  ASSERT_TRUE(endless) << endless.error().message();
  EXPECT_EQ(endless->title,
            std::string(vq::unicode::prefix_chars(
                "Hello world Hello world Hello world Hello world Hello world Hello world", 60)));
  EXPECT_EQ(endless->summary, "");
}

TEST_F(TranslationTest, WithoutAModelOrWithATooLongUtterance) {
  auto none = translate_blocking("hello", "English", "Chinese (Simplified)");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "model not loaded");
  auto summary = summarize_blocking("hello", "English");
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message(), "model not loaded");
  auto empty = translate_blocking(" ", "English", "Chinese (Simplified)");
  ASSERT_TRUE(empty) << "an empty utterance needs no model";
  EXPECT_EQ(*empty, "");

  load("plain.gguf");
  std::string utterance;
  for (int i = 0; i < 700; ++i) utterance += "one two three ";
  auto long_one = translate_blocking(utterance, "English", "Chinese (Simplified)");
  ASSERT_FALSE(long_one);
  const std::string message = long_one.error().message();
  ASSERT_TRUE(message.starts_with("prompt token count out of range: ")) << message;
  EXPECT_GE(std::stoul(message.substr(message.rfind(' ') + 1)), TRANSLATION_PROMPT_LIMIT);
  EXPECT_EQ(status(), ModelState::ready());
}

TEST_F(TranslationTest, ConsecutiveTranslationsReuseTheSharedPrefix) {
  load("label-quotes.gguf");
  const char* utterances[] = {"好的", "明天见", "今天下午开会", "谢谢大家"};
  for (const char* u : utterances) {
    auto r = translate_blocking(u, "English", "Chinese (Simplified)");
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, "Hello world");
  }
  std::lock_guard lock(infer_lock().mutex);
  ASSERT_TRUE(infer_lock().resident);
  const auto& saved = infer_lock().resident->cache.saved_prefix;
  ASSERT_TRUE(saved) << "three prompts sharing the system text and example turn saved it";
  EXPECT_GT(saved->tokens.size(), 200u);
}

}  // namespace
}  // namespace local_llm
