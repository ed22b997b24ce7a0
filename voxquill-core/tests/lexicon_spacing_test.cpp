#include "voxquill/lexicon_spacing.hpp"

#include <gtest/gtest.h>

namespace lexicon {
namespace {

TEST(LexiconSpacingTest, AddMixedScriptSpaces) {
  struct Case {
    std::string text;
    std::string result;
  } cases[] = {
      {"用API提交", "用 API 提交"},
      {"用 API 提交", "用 API 提交"},
      {"升级到V2.0版本", "升级到V2.0版本"},        // the Latin stretch is a version
      {"发布V2版本", "发布 V2版本"},               // V2 is no version; 2 next to 版 is no boundary
      {"访问example.com。", "访问example.com。"},  // domain once the full stop is trimmed
      {"访问example.com。然后", "访问example.com。然后"},
      {"打开abc.de中", "打开abc.de中"},  // address on the letter's left side
      {"打开abc.d中", "打开 abc.d 中"},
      {"GPT4写", "GPT4写"},
      {"写GPT4", "写 GPT4"},
      {"3个", "3个"},
      {"第2章", "第2章"},
      {"カタカナABC", "カタカナ ABC"},
      {"한국ABC", "한국 ABC"},
      {"ABCひらがな", "ABC ひらがな"},
      {"𠀀ABC", "𠀀ABC"},          // supplementary ideographs are outside the class
      {"\uF900ABC", "\uF900ABC"},  // so are compatibility ideographs
      {"ㄱABC", "ㄱABC"},          // Hangul compatibility jamo too
      {"中ＡＢＣ", "中ＡＢＣ"},    // full-width letters are not ASCII letters
      {"看https://例子.com/页面", "看https://例子.com/页面"},
      {"见http://x中文abc", "见http://x中文abc"},
      {"中文\t\tABC\n\n   中文", "中文\t\tABC\n\n   中文"},
      {"中文ABC\t中文ABC", "中文 ABC\t中文 ABC"},
      {"中\u3000ABC", "中\u3000ABC"},  // the ideographic space is whitespace
      {"  前后  ", "  前后  "},
      {"用API.", "用 API."},  // ASCII punctuation is not trimmed
      {"版本V2.0。", "版本V2.0。"},
      {"中a.bc/d?e=1", "中 a.bc/d?e=1"},
      {"我用iPhone和Mac", "我用 iPhone 和 Mac"},
      {"中A", "中 A"},
      {"A中", "A 中"},
      {"", ""},
      {"plain text, no change", "plain text, no change"},
      {"中文，ABC", "中文，ABC"},  // punctuation between them is no boundary
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(add_mixed_script_spaces(c.text), c.result);
  }
}

TEST(LexiconSpacingTest, MalformedBytesAreCopiedUnchanged) {
  const std::string text =
      "中\xFF"
      "ABC\xE4\xB8 x";
  EXPECT_EQ(add_mixed_script_spaces(text), text);
  EXPECT_EQ(add_mixed_script_spaces("中ABC\xFF"), "中 ABC\xFF");
}

TEST(LexiconSpacingTest, UrlLike) {
  struct Case {
    std::string text;
    bool result;
  } cases[] = {
      {"example.com", true},
      {"a.bc/d.ef", true},
      {"abc3.11", true},
      {"user@mail.example.io", true},
      {"a.b-c", true},
      {"www.", true},
      {"www.x", true},
      {"WWW.x", false},  // "www." is matched exactly
      {"example.com。", true},
      {"example.com）。", true},  // several closing marks are trimmed
      {"例子://x", true},         // "://" wins over everything else
      {"V1", false},
      {"a.b", false},
      {"a.bc/d?e=1", false},
      {".com", false},
      {"例子.com", false},
      {"example.com.", false},
      {"a b.com", false},
      {"a.c_m", false},
      {"", false},
      {"。", false},
      {"a." + std::string(63, 'x'), true},
      {"a." + std::string(64, 'x'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_url_like(c.text), c.result);
  }
}

TEST(LexiconSpacingTest, VersionLike) {
  struct Case {
    std::string text;
    bool result;
  } cases[] = {
      {"V2.0", true}, {"V10.4.1", true}, {"3.5", true},    {"v1.2。", true},   {"V2", false},
      {"2.", false},  {".5", false},     {"1..2", false},  {"2.0beta", false}, {"vv1.2", false},
      {"V", false},   {"", false},       {"１.２", false}, {"V.1.2", false},   {"1.2.3.4.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_version_like(c.text), c.result);
  }
}

}  // namespace
}  // namespace lexicon
