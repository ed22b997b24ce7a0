// The set-once globals LEXICON and USER_CONFIG and the loader that fills LEXICON. They cannot be reset, so
// this executable holds one test that walks them from empty to set; every other lexicon test uses the
// explicit-input forms.
#include <gtest/gtest.h>

#include "mini_pack.hpp"
#include "voxquill/lexicon.hpp"

namespace lexicon {
namespace {
using lexicon_testing::DiagCapture;
using lexicon_testing::MiniPack;
using lexicon_testing::ScratchDir;

TEST(LexiconGlobalTest, GlobalsStartEmptyAndAreSetOnce) {
  // Before anything is installed or loaded.
  EXPECT_FALSE(is_loaded());
  EXPECT_EQ(current(), nullptr);
  EXPECT_EQ(vq::json::to_compact(vq::json::write(status())),
            R"({"loaded":false,"zhEntries":0,"enEntries":0,"biasCore":[]})");
  EXPECT_EQ(lookup("中国"), LexiconHit{});
  EXPECT_TRUE(sample("zh", 24).empty());
  EXPECT_EQ(current_user_config(), (LexiconUserConfig{"", "all"}));
  EXPECT_EQ(engine_hotwords(), "");
  EXPECT_EQ(vocab_hint("p"), "p");

  // The provider: called once per use, the first installation wins.
  int calls = 0;
  std::string vocabulary = "张三";
  EXPECT_FALSE(install_user_config(UserConfigProvider{}));
  EXPECT_TRUE(install_user_config([&] {
    ++calls;
    return LexiconUserConfig{vocabulary, "zh"};
  }));
  EXPECT_FALSE(install_user_config([] { return LexiconUserConfig{"other", "en"}; }));
  EXPECT_EQ(current_user_config(), (LexiconUserConfig{"张三", "zh"}));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(llm_vocab(), "张三");
  EXPECT_EQ(calls, 2);

  // A loader that finds no pack: its line, and nothing stored.
  ScratchDir root;
  {
    DiagCapture diag;
    run_loader({root / "none"});
    EXPECT_EQ(diag.lines(), (std::vector<std::string>{"[lexicon] no pack found — correction disabled"}));
    EXPECT_FALSE(is_loaded());
  }

  // Loading: the first candidate that holds the Chinese file is stored, then its line is written.
  MiniPack::standard().write_to(root / "b");
  MiniPack().add_zh("别的", "bie'de", 200).write_to(root / "c");
  {
    DiagCapture diag;
    run_loader({root / "a", root / "b", root / "c"});
    const std::string loaded =
        "[lexicon] loaded zh=" + std::to_string(MiniPack::standard().zh_lines().size()) +
        " en=" + std::to_string(MiniPack::standard().en_lines().size()) + " from " + quote_path(root / "b");
    EXPECT_EQ(diag.lines(), std::vector<std::string>{loaded});
  }
  ASSERT_TRUE(is_loaded());
  const Lexicon* first = current();
  EXPECT_EQ(lookup(" 中国 "), (LexiconHit{true, "zh", 200, "ns"}));
  EXPECT_TRUE(status().loaded);
  EXPECT_EQ(status().bias_core, (std::vector<std::string>{"OpenAI", "ChatGPT", "VoxQuill"}));
  EXPECT_FALSE(sample("zh", 24).empty());

  // The global lists read the pack and the provider afresh at each call.
  vocabulary = "openai, 李四";
  EXPECT_EQ(engine_hotwords(), "openai, 李四, ChatGPT, VoxQuill");
  EXPECT_EQ(llm_vocab_terms().size(), 4u);
  EXPECT_NE(vocab_hint("p").find("常用词表：openai, 李四, ChatGPT, VoxQuill\n"), std::string::npos);

  // A later loader's record is discarded, but it still reports what it read.
  {
    DiagCapture diag;
    run_loader({root / "c"});
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"[lexicon] loaded zh=1 en=0 from " + quote_path(root / "c")});
  }
  EXPECT_EQ(current(), first);
  EXPECT_FALSE(lookup("别的").found);
  EXPECT_FALSE(store(Lexicon{}));
  EXPECT_EQ(current(), first);
}

}  // namespace
}  // namespace lexicon
