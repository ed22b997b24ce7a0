// Lexicon start-up: the candidate folders and their order, and the provider installation. init_lexicon sets
// the text core's set-once globals, so this executable holds one test that uses them.
#include "dictation/dictation_pipeline/lexicon_init.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "mini_pack.hpp"
#include "test_support.hpp"

namespace dictation_pipeline {
namespace {
namespace fs = std::filesystem;

TEST(LexiconInitTest, CandidatesInOrderWithoutUnresolvedFolders) {
  EXPECT_EQ(lexicon_candidates(app::AppHandle{fs::path("/d"), fs::path("/r")}),
            (std::vector<fs::path>{"/d/models/lexicon", "/r/resources/lexicon", "/r/lexicon"}));
  EXPECT_EQ(lexicon_candidates(app::AppHandle{fs::path("/d"), std::nullopt}),
            (std::vector<fs::path>{"/d/models/lexicon"}));
  EXPECT_EQ(lexicon_candidates(app::AppHandle{std::nullopt, fs::path("/r")}),
            (std::vector<fs::path>{"/r/resources/lexicon", "/r/lexicon"}));
  EXPECT_TRUE(lexicon_candidates(app::AppHandle{}).empty());
}

TEST(LexiconInitTest, DataFolderPackWinsAndTheFirstProviderStays) {
  testing_support::TempDir root;
  const fs::path data = root / "data", resources = root / "app";
  lexicon_testing::MiniPack()
      .add_zh("数据", "shu'ju", 200)
      .add_en("data", 100)
      .write_to(data / "models" / "lexicon");
  lexicon_testing::MiniPack().add_zh("资源", "zi'yuan", 200).write_to(resources / "resources" / "lexicon");
  lexicon_testing::MiniPack().add_zh("其他", "qi'ta", 200).write_to(resources / "lexicon");

  lexicon_testing::DiagCapture diag;
  runtime::BlockingPool pool(2, runtime::real_clock());
  auto first = init_lexicon(
      app::AppHandle{data, resources},
      [] {
        return lexicon::LexiconUserConfig{"张三", "zh"};
      },
      pool);
  auto second = init_lexicon(
      app::AppHandle{data, resources},
      [] {
        return lexicon::LexiconUserConfig{"later", "en"};
      },
      pool);
  // Bounded real waits on the two load jobs (the pack is read from disk).
  ASSERT_TRUE(first.wait_for(std::chrono::seconds(60)));
  ASSERT_TRUE(second.wait_for(std::chrono::seconds(60)));

  const std::string loaded =
      "[lexicon] loaded zh=1 en=1 from " + lexicon::quote_path(data / "models" / "lexicon");
  const auto lines = diag.lines();
  ASSERT_NE(std::find(lines.begin(), lines.end(), loaded), lines.end());
  ASSERT_TRUE(lexicon::is_loaded());
  EXPECT_TRUE(lexicon::lookup("数据").found);
  EXPECT_FALSE(lexicon::lookup("资源").found);
  EXPECT_EQ(lexicon::current_user_config(), (lexicon::LexiconUserConfig{"张三", "zh"}));

  // Once the pack is loaded, a later load job does nothing: no line, the same pack, though the resource
  // folder holds a pack of its own.
  const lexicon::Lexicon* loaded_pack = lexicon::current();
  {
    lexicon_testing::DiagCapture later;
    auto third = init_lexicon(app::AppHandle{std::nullopt, resources}, {}, pool);
    ASSERT_TRUE(third.wait_for(std::chrono::seconds(60)));
    EXPECT_TRUE(later.lines().empty());
  }
  EXPECT_EQ(lexicon::current(), loaded_pack);
  EXPECT_FALSE(lexicon::lookup("资源").found);
}

}  // namespace
}  // namespace dictation_pipeline
