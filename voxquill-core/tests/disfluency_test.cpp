#include "voxquill/disfluency.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "mini_pack.hpp"
#include "voxquill/unicode.hpp"

namespace {

namespace uni = vq::unicode;

struct Entry {
  const char* word;
  uint8_t rank;
  const char* pos = "";
};

// A pack record holding just the given Chinese words, with clean-up enabled.
lexicon::Lexicon pack_of(std::initializer_list<Entry> entries) {
  lexicon::LexiconBuilder builder;
  for (const auto& e : entries) {
    lexicon::ZhEntry entry;
    entry.rank = e.rank;
    for (size_t i = 0; i < 4 && e.pos[i] != '\0'; ++i) entry.pos[i] = e.pos[i];
    builder.add_zh_line(lexicon_testing::zh_entry_line(e.word, entry));
  }
  lexicon::Lexicon lex = std::move(builder).finish();
  lex.disfluency_enabled = true;
  return lex;
}

std::string strip(const lexicon::Lexicon* lex, std::string_view text) {
  return uni::encode(disfluency::strip_fillers(lex, uni::decode(text)).chars);
}

std::string join(const lexicon::Lexicon* lex, std::string_view text) {
  return uni::encode(disfluency::join_split_words(lex, disfluency::strip_fillers(lex, uni::decode(text))));
}

TEST(DisfluencyTest, Boundaries) {
  for (char32_t c : {U' ', U'，', U'。', U'…', U'-', U'😀', U'\u3000'}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_TRUE(disfluency::is_token_boundary(c));
  }
  for (char32_t c : {U'中', U'a', U'7', U'あ', U'é', U'한'}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_FALSE(disfluency::is_token_boundary(c));
  }
}

TEST(DisfluencyTest, SegmentsByForwardMaximumMatching) {
  const auto lex = pack_of({{"中华", 50}, {"中华人民", 50}, {"共和国", 50}, {"人民", 0}, {"和", 1}});
  using W = disfluency::Word;
  EXPECT_EQ(disfluency::segment_run(&lex, U"中华人民共和国"), (std::vector<W>{{0, 4}, {4, 3}}));
  // Rank 0 words do not count as words; single characters need no entry.
  EXPECT_EQ(disfluency::segment_run(&lex, U"人民和"), (std::vector<W>{{0, 1}, {1, 1}, {2, 1}}));
  EXPECT_EQ(disfluency::segment_run(nullptr, U"人民"), (std::vector<W>{{0, 1}, {1, 1}}));
  EXPECT_TRUE(disfluency::segment_run(&lex, U"").empty());
}

TEST(DisfluencyTest, ZhHitReportsChineseWordsOnly) {
  lexicon::LexiconBuilder builder(pack_of({{"但", 100, "c"}, {"空", 0}}));
  builder.set_en_word("hello", 90);
  const lexicon::Lexicon lex = std::move(builder).finish();
  EXPECT_EQ(disfluency::zh_hit(&lex, "但"), (disfluency::ZhHit{100, "c"}));
  EXPECT_EQ(disfluency::zh_hit(&lex, "空"), (disfluency::ZhHit{0, ""}));
  EXPECT_EQ(disfluency::zh_hit(&lex, "hello"), std::nullopt);
  EXPECT_EQ(disfluency::zh_hit(nullptr, "但"), std::nullopt);
}

TEST(DisfluencyTest, StageOneFillers) {
  const auto words = pack_of({{"额外", 60}, {"哎呀", 60}, {"好", 30}, {"对的", 30}, {"好啊", 5}});
  const auto none = pack_of({});
  struct Case {
    const char* text;
    const lexicon::Lexicon* lex;
    const char* kept;
  } cases[] = {
      {"啊，我们走吧。", &none, "我们走吧。"},  // at the start before a comma, and the comma goes too
      {"啊，，我们", &none, "，我们"},          // only the one mark right after the filler
      {"好啊。", &none, "好啊。"},              // after a letter, before a boundary
      {"走吧呀", &none, "走吧呀"},              // phrase-final
      {"啊。", &none, "啊。"},                  // before a sentence end
      {"啊啊，好", &none, "好"},                // a filler after a filler
      {"我要额外的", &words, "我要额外的"},     // starts a known word
      {"我要额外的", &none, "我要外的"},
      {"哎呀好痛", &words, "哎呀好痛"},  // ends a known word
      {"哎呀好痛", &none, "哎好痛"},
      {"好啊我", &words, "好我"},  // 好啊 is below the known-word rank
      {"嗯。", &none, "嗯。"},     // 嗯 alone at the very start
      {"我说，嗯。", &none, "我说，"},
      {"我嗯去", &none, "我去"},         // between two Han characters
      {"我说嗯好", &words, "我说嗯好"},  // before a known word at the end
      {"我说嗯好", &none, "我说好"},
      {"我说嗯对的，走", &words, "我说嗯对的，走"},  // before a known word ending at a boundary
      {"我说嗯对的走", &words, "我说对的走"},        // ... but not inside a longer run
      {"嗯嗯好", &words, "嗯好"},  // 嗯 before a filler cannot keep itself by the next word
      {"嗯好", &none, "好"},       // at the start, not alone
      {"ok嗯", &none, "ok嗯"},     // after a letter, at the end
      {"，嗯a", &none, "，a"},     // after a boundary, before a letter
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip(c.lex, c.text), c.kept);
  }
}

TEST(DisfluencyTest, StageOneMarksWhatFollowsARemovedFiller) {
  const auto s = disfluency::strip_fillers(nullptr, U"啊 ，我们啊走");
  EXPECT_EQ(s.chars, U" ，我们走");
  EXPECT_EQ(s.after_filler, (std::vector<bool>{true, true, true, false, true}));
}

TEST(DisfluencyTest, StageTwoJoinsWordsSplitBySeparator) {
  struct Case {
    const char* name;
    lexicon::Lexicon lex;
    const char* text;
    const char* joined;
  } cases[] = {
      {"short first word: loose", pack_of({{"但", 100, "c"}, {"但是", 96}}), "我但，是", "我但是"},
      {"joined word below the loose rank", pack_of({{"但", 100, "c"}, {"但是", 95}}), "我但，是", "我但，是"},
      {"unknown first, moderate one-character second", pack_of({{"是", 100}, {"但是", 96}}), "我但，是",
       "我但是"},
      {"unknown first, common second", pack_of({{"是", 200}, {"但是", 200}}), "我但，是", "我但，是"},
      {"unknown first, unknown second", pack_of({{"但是", 200}}), "我但，是", "我但，是"},
      {"unknown first, longer second", pack_of({{"不行", 100}, {"但不行", 200}}), "我但，不行", "我但，不行"},
      {"two-character conjunction, moderate second",
       pack_of({{"因为", 200, "c"}, {"他", 100}, {"因为他", 96}}), "因为，他", "因为他"},
      {"two-character conjunction, common second: strict rank",
       pack_of({{"因为", 200, "c"}, {"他", 200}, {"因为他", 8}}), "因为，他", "因为他"},
      {"strict rank not reached", pack_of({{"因为", 200, "c"}, {"他", 200}, {"因为他", 7}}), "因为，他",
       "因为，他"},
      {"common noun first word: no join", pack_of({{"因为", 200, "n"}, {"他", 200}, {"因为他", 200}}),
       "因为，他", "因为，他"},
      {"longer second word, strict rank", pack_of({{"因为", 200, "c"}, {"我们", 200}, {"因为我们", 8}}),
       "因为，我们", "因为我们"},
      {"first word of three characters", pack_of({{"图书馆", 200, "c"}, {"馆里", 200}}), "图书馆，里",
       "图书馆，里"},
      {"longest candidate wins", pack_of({{"但", 100, "c"}, {"但是", 96}, {"但是不行", 96}, {"不行", 50}}),
       "我但，是不行", "我但是不行"},
      {"same last character", pack_of({{"好", 100, "d"}, {"好好", 200}}), "我好，好", "我好，好"},
      {"full-width separator", pack_of({{"但", 100, "c"}, {"但是", 96}}), "我但。是", "我但是"},
      {"、 between two single characters lists them", pack_of({{"但", 100, "c"}, {"但是", 96}}), "我但、是",
       "我但、是"},
      {"、 in a list of verbs", pack_of({{"读", 100, "v"}, {"写", 100, "v"}, {"读写", 150}}),
       "去读、写同一个", "去读、写同一个"},
      {"、 before a longer word still joins", pack_of({{"但", 100, "c"}, {"但是不", 96}, {"是不", 50}}),
       "我但、是不", "我但是不"},
      {"not between two Han characters", pack_of({{"但", 100, "c"}, {"但是", 96}}), "我但，a是", "我但，a是"},
      {"a removed filler before the word", pack_of({{"但", 100, "c"}, {"但是", 96}}), "啊但，是", "但，是"},
      {"a kept filler, a boundary and a word before it", pack_of({{"但", 100, "c"}, {"但是", 96}}),
       "好啊 但，是", "好啊 但是"},
      {"a kept filler opening the text", pack_of({{"但", 100, "c"}, {"但是", 96}}), "啊。但，是",
       "啊。但，是"},
      {"a kept filler right before the word", pack_of({{"但", 100, "c"}, {"但是", 96}, {"好啊", 50}}),
       "好啊但，是", "好啊但，是"},
      {"at most three joins", pack_of({{"但", 100, "c"}, {"但是", 96}}), "我但，是我但，是我但，是我但，是",
       "我但是我但是我但是我但，是"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(join(&c.lex, c.text), c.joined);
  }
}

TEST(DisfluencyTest, StageThreeCollapsesStuttersWithoutAPack) {
  struct Case {
    const char* text;
    const char* collapsed;
  } cases[] = {
      {"我我我想", "我想"},
      {"我我我我想", "我想"},
      {"哈哈哈", "哈哈哈"},
      {"我我", "我我"},
      {"aaa", "aaa"},
      {"。。。", "。。。"},
      {"", ""},
      {"想我我我", "想我"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(disfluency::collapse_repeats_loaded(c.text), c.collapsed);
    EXPECT_EQ(disfluency::collapse_repeats(c.text), c.collapsed);
  }
}

TEST(DisfluencyTest, StageFourDoubledCharacters) {
  const auto words = pack_of({{"看看", 30}, {"高高兴兴", 0}, {"谢谢", 7}});
  struct Case {
    const char* text;
    const char* collapsed;
  } cases[] = {
      {"看看书", "看看书"},      // a known word
      {"我我去", "我去"},        // not a word
      {"谢谢你", "谢你"},        // below the known-word rank
      {"高高兴兴", "高高兴兴"},  // AABB found in the pack, whatever its rank
      {"快快乐乐", "快乐"},      // AABB not in the pack: each pair halves
      {"我我我", "我我我"},      // runs other than two are not this stage's
      {"aa。。", "aa。。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uni::encode(disfluency::collapse_doubles(&words, uni::decode(c.text))), c.collapsed);
  }
}

TEST(DisfluencyTest, StageFiveRepeatedPhrases) {
  const auto words = pack_of({{"我们", 30}, {"不是", 100}});
  const auto none = pack_of({});
  struct Case {
    const char* text;
    const lexicon::Lexicon* lex;
    const char* collapsed;
  } cases[] = {
      {"我们去，我们去吃饭", &none, "我们去吃饭"},
      {"我们去我们去吃饭", &none, "我们去吃饭"},
      {"我们，我们，我们走", &none, "我们走"},
      {"我们，我们，走", &none, "我们，走"},    // the boundary after the last copy stays
      {"哈哈，哈哈", &none, "哈哈，哈哈"},      // laughter
      {"好我们，我们", &words, "好我们"},       // after a letter: a known word collapses
      {"好我们，我们", &none, "好我们，我们"},  // ... an unknown one does not
      {"是不是不是", &words, "是不是不是"},     // 不是 twice is the better reading
      {"是不是不是", &none, "是不是"},
      {"我3我，我3我", &none, "我3我，我3我"},          // digits inside a phrase
      {"我们去我们去，我们去我们去", &none, "我们去"},  // two passes
      {"甲乙丙丁戊己庚辛壬癸子丑甲乙丙丁戊己庚辛壬癸子丑", &none,
       "甲乙丙丁戊己庚辛壬癸子丑"},         // 12 characters
      {"一九一九年", &none, "一九一九年"},  // numerals said twice are a number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(uni::encode(disfluency::collapse_phrases(c.lex, uni::decode(c.text))), c.collapsed);
  }
}

TEST(DisfluencyTest, CleanRunsAllStagesOnlyWhenThePackEnablesIt) {
  auto enabled = pack_of({{"我们", 30}, {"但", 100, "c"}, {"但是", 96}});
  auto disabled = enabled;
  disabled.disfluency_enabled = false;
  const std::string text = "啊，我我我想，嗯，我们去，我们去吃饭但，是看看";
  const std::string cleaned = "我想，我们去吃饭但是看";
  EXPECT_EQ(disfluency::clean(&enabled, text), cleaned);
  EXPECT_EQ(disfluency::clean_with_lookup(&enabled, text), cleaned);
  EXPECT_EQ(disfluency::clean(&disabled, text), text);
  EXPECT_EQ(disfluency::clean(nullptr, text), text);
  EXPECT_EQ(disfluency::clean(&enabled, ""), "");
}

TEST(DisfluencyTest, PackFilesDecideThroughTheirManifest) {
  const std::string text = "啊，我我我想，我们去，我们去吃饭但，是看看";
  const auto pack = [] {
    return lexicon_testing::MiniPack()
        .add_zh("我们", "wo'men", 30)
        .add_zh("但", "dan", 100, "c")
        .add_zh("但是", "dan'shi", 96, "c")
        .add_zh("看看", "kan'kan", 5);
  };
  lexicon_testing::DiagCapture diag;
  const lexicon::Lexicon enabled = pack().disfluency(true).load();
  const lexicon::Lexicon mismatching = pack().disfluency(false).load();
  const lexicon::Lexicon without_manifest = pack().no_manifest().load();
  EXPECT_EQ(disfluency::clean(&enabled, text), "我想，我们去吃饭但是看");
  EXPECT_EQ(disfluency::clean(&mismatching, text), text);
  EXPECT_EQ(disfluency::clean(&without_manifest, text), text);
  // The stages themselves still run on request, and stutters collapse with or without a pack.
  EXPECT_EQ(disfluency::clean_with_lookup(&mismatching, text), "我想，我们去吃饭但是看");
  EXPECT_EQ(disfluency::collapse_repeats_loaded(text), "啊，我想，我们去，我们去吃饭但，是看看");
}

TEST(DisfluencyTest, WithoutAPackNothingIsKnown) {
  // No pack has been published in this test program, so the global forms see none.
  ASSERT_FALSE(lexicon::is_loaded());
  const std::string text = "啊，我我我想看看";
  EXPECT_EQ(disfluency::clean(text), text);
  // Without word knowledge every doubled character halves.
  EXPECT_EQ(disfluency::clean_with_lookup(text), "我想看");
  EXPECT_EQ(disfluency::zh_hit("我"), std::nullopt);
  EXPECT_EQ(disfluency::segment_run(U"我们"), (std::vector<disfluency::Word>{{0, 1}, {1, 1}}));
}

}  // namespace
