// The forms of the clean-up without a pack argument read the published pack. Publishing is once per
// process, so this program has a test of its own.
#include <gtest/gtest.h>

#include "mini_pack.hpp"
#include "voxquill/disfluency.hpp"

namespace {

TEST(DisfluencyGlobalTest, UsesThePublishedPack) {
  const std::string text = "啊，我们去，我们去吃饭看看";
  EXPECT_EQ(disfluency::clean(text), text);  // nothing published yet

  lexicon_testing::DiagCapture diag;
  ASSERT_TRUE(lexicon::store(lexicon_testing::MiniPack()
                                 .add_zh("看看", "kan'kan", 30)
                                 .add_zh("吃饭", "chi'fan", 100, "v")
                                 .disfluency(true)
                                 .load()));
  EXPECT_EQ(disfluency::clean(text), "我们去吃饭看看");
  EXPECT_EQ(disfluency::clean_with_lookup(text), "我们去吃饭看看");
  EXPECT_EQ(disfluency::zh_hit("吃饭"), (disfluency::ZhHit{100, "v"}));
  EXPECT_EQ(disfluency::segment_run(U"吃饭了"), (std::vector<disfluency::Word>{{0, 2}, {2, 1}}));
}

}  // namespace
