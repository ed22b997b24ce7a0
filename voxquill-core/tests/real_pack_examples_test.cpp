// The text-core behaviours that depend on the lexicon pack, run against the pack the build generates from
// open data (tools/lexicon-pack) rather than a hand-made mini pack: the real ranks, readings and tags must
// still give the clean-ups, keys, numerals and corrections the modules are built for.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "real_pack.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_correct.hpp"
#include "voxquill/numerals.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/unicode.hpp"

namespace {
using lexicon::Lexicon;

// The pack is loaded once for all tests (real_pack.hpp).
using lexicon_testing::RealPackTest;

std::u32string u32(std::string_view s) { return vq::unicode::decode(s); }

// ---- disfluency clean-up ---------------------------------------------------------------------------------

TEST_F(RealPackTest, DisfluencyCleanUp) {
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      // Fillers.
      {"啊，我们走吧。", "我们走吧。"},  // at the start before a comma; the comma goes with it
      {"好啊。", "好啊。"},              // after a letter, before a boundary
      {"你好呀", "你好呀"},              // phrase-final after a word
      {"好漂亮呀。", "好漂亮呀。"},
      {"嗯。", "嗯。"},                // alone, opening the text
      {"我说，嗯。", "我说，"},        // not opening the text; the 。 right after it goes too
      {"我嗯去吃饭了", "我去吃饭了"},  // between two Han characters, no word keeps it
      {"我说嗯好", "我说嗯好"},        // directly followed by a known word at the end
      {"我要额外的", "我要额外的"},    // starts the known word 额外
      {"哎呀好痛", "哎呀好痛"},        // ends the known word 哎呀
      // Stutters and doubled characters.
      {"我我我想", "我想"},
      {"哈哈哈", "哈哈哈"},
      {"谢谢你", "谢谢你"},  // a doubled character that is a word of its own
      {"看看书", "看看书"},
      {"我我去", "我去"},        // a doubled character that is not a word
      {"高高兴兴", "高高兴兴"},  // AABB in the pack
      {"快快乐乐", "快快乐乐"},
      // Repeated phrases.
      {"我们去，我们去吃饭", "我们去吃饭"},
      {"我们去我们去吃饭", "我们去吃饭"},
      {"哈哈，哈哈", "哈哈，哈哈"},      // laughter only
      {"好我们，我们", "好我们"},        // after a letter, a known word collapses
      {"好去吃，去吃", "好去吃，去吃"},  // ... a phrase that is no word does not
      // Words split by a separator.
      {"我但，是", "我但是"},
      {"我想，是", "我想，是"},  // 想是 is no word the threshold admits
      {"他但，是我但，是你但，是她但，是", "他但是我但是你但是她但，是"},  // at most three joins
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(disfluency::clean(pack(), c.text), c.expect);
  }
  // Stage 3 alone leaves runs of two untouched.
  EXPECT_EQ(disfluency::collapse_repeats_loaded("我我"), "我我");
  // Without the pack the text comes back unchanged.
  EXPECT_EQ(disfluency::clean(nullptr, "啊，我们走吧。"), "啊，我们走吧。");
}

// ---- pinyin keys and tests
// ---------------------------------------------------------------------------------

TEST_F(RealPackTest, PinyinKeys) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"中国", "zhong'guo"},
      {"行人", "xing'ren"},
      {"中a", std::nullopt},
      {"", ""},
  };
  for (const auto& [text, key] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(lexicon::pinyin_key(pack(), u32(text)), key);
  }
}

TEST_F(RealPackTest, SameAndConfusablePinyin) {
  struct Case {
    char32_t a;
    char32_t b;
    bool same;
    bool confusable;
  };
  const Case cases[] = {
      {U'是', U'十', true, true},  {U'是', U'四', false, true}, {U'是', U'是', false, false},
      {U'中', U'钟', true, true},  {U'文', U'闻', true, true},  {U'平', U'苹', true, true},
      {U'a', U'是', false, false}, {U'是', U'a', false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vq::unicode::encode(std::u32string{c.a, U' ', c.b}));
    EXPECT_EQ(lexicon::same_pinyin(pack(), c.a, c.b), c.same);
    EXPECT_EQ(lexicon::confusable_pinyin(pack(), c.a, c.b), c.confusable);
  }
}

TEST_F(RealPackTest, AnchoredCandidateFromTheRealIndex) {
  const auto& bucket = pack()->pinyin_bucket("zhong'guo");
  const auto hit = lexicon::anchored_candidate(bucket, 110, u32("钟国"));
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->word, "中国");
  EXPECT_EQ(lexicon::anchored_candidate(bucket, 110, u32("钟锅")), std::nullopt);
}

// ---- numerals with the pack's word predicate -------------------------------------------------------------

TEST_F(RealPackTest, NumeralsWithThePackWords) {
  const numerals::WordPredicate is_word = [](std::string_view w) { return pack()->has_zh_word(w); };
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"三十个", "30个"},
      {"三个", "三个"},
      {"两个", "两个"},
      {"一天", "一天"},
      {"零个", "零个"},
      {"两天", "两天"},
      {"十天", "10天"},
      {"二十四小时", "24小时"},
      {"五分钟", "五分钟"},
      {"二零二四年", "2024年"},
      {"一二三个", "123个"},
      {"二三个", "二三个"},
      {"三百五十块", "350块"},
      {"三百五块", "350块"},
      {"三百五十个", "350个"},
      {"一万五千元", "15000元"},
      {"一万五元", "15000元"},
      {"一百零五个", "105个"},
      {"两千零二十四年", "2024年"},
      {"三千万元", "三千万元"},
      {"三百万元", "三百万元"},
      {"三点五", "3.5"},
      {"三点", "三点"},
      {"两点两", "两点两"},
      {"零点五", "0.5"},
      {"百分之五十", "50%"},
      {"百分之三点五", "3.5%"},
      {"百分之五点", "5%点"},
      {"3万5千", "35000"},
      {"3千5", "3500"},
      {"3.5万", "35000"},
      {"2.5千米", "2500米"},
      {"3亿", "3亿"},
      {"1.5亿", "1.5亿"},
      {"十分", "十分"},
      {"三月", "三月"},
      {"第二十", "第二十"},
      {"十二点", "十二点"},
      {"百度", "百度"},
      {"千年", "千年"},
      {"万元", "万元"},
      {"３个", "３个"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(numerals::normalize_zh_numbers_with(c.text, is_word), c.expect);
  }
  // Without the pack the same words are read as numbers.
  EXPECT_EQ(numerals::normalize_zh_numbers("百度"), "100度");
  EXPECT_EQ(numerals::normalize_zh_numbers("3亿"), "300000000");
}

// ---- learned corrections and suspects -------------------------------------------------------------------

corrections::LearnedCorrection manual(std::string observed, std::string canonical) {
  return {std::move(canonical), std::move(observed), std::nullopt, 1, false};
}
corrections::LearnedCorrection automatic(std::string observed, std::string canonical) {
  return {std::move(canonical), std::move(observed), std::nullopt, 1, true};
}

TEST_F(RealPackTest, LearnedCorrections) {
  // 瑞克森 is no word of the pack (瑞克 is, which lies inside the name and does not matter).
  const std::vector<corrections::LearnedCorrection> rules = {
      automatic("瑞克森", "Rickson"), manual("平果", "苹果"), manual("open ai", "OpenAI")};
  struct Case {
    const char* text;
    const char* expect;
  };
  const Case cases[] = {
      {"我见了瑞克森。", "我见了Rickson。"},
      {"瑞 克森来了", "Rickson来了"},  // a separator inside the name
      {"瑞·克森", "Rickson"},
      {"瑞 ,·克森", "Rickson"},  // up to three separators at a time
      // Every single character is a word of the pack, so a name cut into single characters by separators
      // splits into known pieces only and is left alone.
      {"瑞 克 森来了", "瑞 克 森来了"},
      {"睿克森说的", "Rickson说的"},  // a same-pinyin character, the others exact
      {"平果，好吃", "苹果，好吃"},   // a Chinese manual rule between punctuation
      {"我吃平果", "我吃平果"},       // ... not next to a Han character
      {"say open AI now", "say OpenAI now"},
      {"reopen ai", "reopen ai"},  // never inside a longer Latin word
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(corrections::apply_learned_corrections(pack(), c.text, std::nullopt, rules), c.expect);
  }
  // A name that is itself a word of the pack never becomes a rule match: 卡尔文 is in the pack.
  EXPECT_EQ(corrections::apply_learned_corrections(pack(), "卡尔文来了", std::nullopt,
                                                   std::vector{automatic("卡尔文", "Calvin")}),
            "卡尔文来了");
}

TEST_F(RealPackTest, CorrectionSuspects) {
  using corrections::CandidateSuggestion;
  const std::vector<std::string> words = {"苹果", "Figma", "中国"};
  EXPECT_EQ(corrections::detect_candidate_suspects(pack(), "我吃平果和 Fiegma", words, {}),
            (std::vector<CandidateSuggestion>{{"平果", "苹果", 6, 12}, {"Fiegma", "Figma", 16, 22}}));
  // At most two per text, in text order.
  EXPECT_EQ(corrections::detect_candidate_suspects(pack(), "钟国平果 Fiegma", words, {}),
            (std::vector<CandidateSuggestion>{{"钟国", "中国", 0, 6}, {"平果", "苹果", 6, 12}}));
  // A span equal to the term, and a span that two terms fit equally, give none; so does a short Latin word.
  EXPECT_TRUE(corrections::detect_candidate_suspects(pack(), "苹果", words, {}).empty());
  EXPECT_TRUE(
      corrections::detect_candidate_suspects(pack(), "平果", std::vector<std::string>{"苹果", "凭果"}, {})
          .empty());
  EXPECT_TRUE(
      corrections::detect_candidate_suspects(pack(), "fig", std::vector<std::string>{"Fig"}, {}).empty());
}

// ---- transcript correction ------------------------------------------------------------------------------

TEST_F(RealPackTest, TranscriptCorrection) {
  struct Case {
    const char* text;
    const char* vocabulary;
    const char* mode;
    const char* expect;
  };
  const Case cases[] = {
      {"", "", "all", ""},
      // User rules: an ASCII left side only as a whole word; a Chinese one everywhere.
      {"我用ai写", "ai=AI", "all", "我用 AI 写"},
      {"aid", "ai=AI", "all", "aid"},
      {"我吃平果和平果树", "平果=苹果", "all", "我吃苹果和苹果树"},
      // A user rule overrides the built-in rule with the same left side in another letter case.
      {"openai", "", "all", "OpenAI"},
      {"openai", "OPENAI=Open AI", "all", "Open AI"},
      // The pack's two-word built-in rule: one edit per word, repeated letters collapsed, any white space
      // between the words; two differing positions or a comma between the words do not match.
      {"tensor flow", "", "all", "TensorFlow"},
      {"tensr flow", "", "all", "TensorFlow"},
      {"TENSOR FLOW", "", "all", "TensorFlow"},
      {"tensorr flow", "", "all", "TensorFlow"},
      {"tensor  flow", "", "all", "TensorFlow"},
      {"tensor\tflow", "", "all", "TensorFlow"},
      {"tesnor flow", "", "all", "tesnor flow"},
      {"tensor, flow", "", "all", "tensor, flow"},
      // English words: a known word is only re-capitalised, a near miss takes the bias term, a word of three
      // letters is never touched, a word whose collapsed form is known stays.
      {"python", "", "all", "Python"},
      {"hello", "", "all", "hello"},
      {"Pyton", "", "all", "Python"},
      {"Dokkerr", "", "all", "Docker"},
      {"opennai", "", "all", "OpenAI"},
      {"gpt", "", "all", "gpt"},
      {"Pythonn", "", "all", "Pythonn"},
      {"Pyton Doker Nginz Olama Pyton", "", "all", "Python Docker Nginx Ollama Pyton"},  // the fifth stays
      // Chinese runs: lexicon words that sound the same and share a character.
      {"我爱钟国", "", "all", "我爱中国"},
      {"去银航取钱", "", "all", "去银行取钱"},
      {"我爱钟国", "", "en", "我爱钟国"},  // the lexicon stage needs the Chinese flag
      // User terms, exactly or fuzzily by pinyin, also with the Chinese flag off.
      {"我见了睿克森", "瑞克森", "all", "我见了瑞克森"},
      {"我见了瑞克深", "瑞克森", "all", "我见了瑞克森"},
      {"我见了睿克森", "瑞克森", "none", "我见了瑞克森"},
      {"睿克森来了", "瑞克森\n睿克森", "all", "睿克森来了"},  // already a user term
      {"我吃苹果", "平果", "all", "我吃苹果"},                // a common two-character word is protected
      {"苹果树", "平果树", "all", "平果树"},                  // ... a three-character window is not
      // Budgets: four user-term and four lexicon or English replacements per text.
      {"睿克森，睿克森，睿克森，睿克森，睿克森", "瑞克森", "all", "瑞克森，瑞克森，瑞克森，瑞克森，睿克森"},
      {"钟国，钟国，钟国，钟国，钟国", "", "all", "中国，中国，中国，中国，钟国"},
      {"Pyton Doker 钟国，钟国，钟国", "", "all", "Python Docker 中国，中国，钟国"},
      // Numerals with the pack's words.
      {"三百五十个", "", "all", "350个"},
      {"百度", "", "all", "百度"},
      {"3亿", "", "all", "3亿"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " | " + c.vocabulary + " | " + c.mode);
    EXPECT_EQ(lexicon::correct_with_config(pack(), c.text, {c.vocabulary, c.mode}), c.expect);
  }
  // Without the pack only user rules, numerals and spacing run.
  EXPECT_EQ(lexicon::correct_with_config(nullptr, "我爱钟国 Pyton 百度", {"", "all"}),
            "我爱钟国 Pyton 100度");
}

// ---- homophone reconciliation ---------------------------------------------------------------------------

TEST_F(RealPackTest, HomophoneReconciliation) {
  using homophone::HomophoneEdit;
  using homophone::HomophoneEditKind;
  using Kind = HomophoneEditKind;
  struct Case {
    const char* raw;
    const char* rewritten;
    uint8_t level;
    std::vector<const char*> vocabulary;
    const char* expect;
    std::vector<HomophoneEdit> edits;
  };
  const Case cases[] = {
      // A replacement that sounds alike stays; one that does not comes back.
      {"我的书", "我得书", 1, {}, "我得书", {{"的", "得", Kind::Homophone}}},
      {"他在家", "他去家", 1, {}, "他在家", {{"在", "去", Kind::Reverted}}},
      // A replacement inside a vocabulary term of the raw text is undone, however alike it sounds.
      {"我见了瑞克森", "我见了睿克森", 1, {"瑞克森"}, "我见了瑞克森", {{"瑞", "睿", Kind::Reverted}}},
      // At the dictation level a whole word replaced by a whole word stays; at level 1 it does not.
      {"我今天很高兴", "我今天很开心", 2, {}, "我今天很开心", {{"高兴", "开心", Kind::Homophone}}},
      {"我今天很高兴", "我今天很开心", 1, {}, "我今天很高兴", {{"高兴", "开心", Kind::Reverted}}},
      // An insertion nothing backs is removed at the dictation level and left alone at level 1.
      {"我们去吃饭", "我们明天去吃饭", 2, {}, "我们去吃饭", {{"", "明天", Kind::Invention}}},
      {"我们去吃饭", "我们明天去吃饭", 1, {}, "我们明天去吃饭", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " -> " + c.rewritten + " at level " + std::to_string(c.level));
    std::vector<lexicon::VocabularyTerm> vocabulary;
    for (const char* term : c.vocabulary) vocabulary.push_back({u32(term)});
    const auto [text, edits] = homophone::reconcile(pack(), c.raw, c.rewritten, c.level, vocabulary);
    EXPECT_EQ(text, c.expect);
    EXPECT_EQ(edits, c.edits);
  }
  const auto kept = homophone::reconcile(pack(), "我的书", "我得书", 1, {});
  EXPECT_EQ(homophone::log_line(kept.second), "Homophone: 的→得 kept");
}

}  // namespace
