// Reading lexicon packs and the read-only queries, through the explicit-input forms (no global state).
#include "voxquill/lexicon.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "mini_pack.hpp"

namespace lexicon {
namespace {
namespace fs = std::filesystem;
using lexicon_testing::DiagCapture;
using lexicon_testing::gzip;
using lexicon_testing::MiniPack;
using lexicon_testing::ScratchDir;
using lexicon_testing::test_data_dir;
using lexicon_testing::write_bytes;

fs::path data(std::string_view name) { return test_data_dir() / "lexicon" / name; }

std::vector<PinyinEntry> entries(const PinyinBucket& bucket) { return {bucket.begin(), bucket.end()}; }

std::vector<std::string> must_read(const fs::path& p) {
  auto lines = read_gz_lines(p);
  EXPECT_TRUE(lines) << lines.error().message();
  return lines ? *lines : std::vector<std::string>{};
}

// ---- gzip line reading --------------------------------------------------------------------------------

TEST(LexiconGzTest, ReadsOnlyTheFirstMemberAndStripsCrBeforeLf) {
  EXPECT_EQ(must_read(data("two_members.tsv.gz")), std::vector<std::string>{"第一\t10\t"});
  EXPECT_EQ(must_read(data("crlf.tsv.gz")),
            (std::vector<std::string>{"中国\t200\tzhong'guo\tns", "词\t10", "hello\t5"}));

  ScratchDir dir;
  // Only a CR right before LF goes; a lone CR (inside a line or at the very end) stays; blank lines stay.
  write_bytes(dir / "cr.gz", gzip("a\rb\r\n\nlast\r"));
  EXPECT_EQ(must_read(dir / "cr.gz"), (std::vector<std::string>{"a\rb", "", "last\r"}));
  write_bytes(dir / "empty-member.gz", gzip(""));
  EXPECT_EQ(must_read(dir / "empty-member.gz"), std::vector<std::string>{});
}

TEST(LexiconGzTest, LargeMemberDecodesAcrossBuffers) {
  // Far larger than the 8 KiB read buffer and the output chunk, and poorly compressible.
  std::string text;
  std::vector<std::string> expected;
  uint32_t x = 12345;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1103515245u + 12345u;
    expected.push_back("词" + std::to_string(x) + "\t" + std::to_string(x % 256));
    text += expected.back() + "\n";
  }
  ScratchDir dir;
  const std::string member = gzip(text);
  ASSERT_GT(member.size(), 64u * 1024u);
  write_bytes(dir / "big.gz", member + gzip("after\t1\n"));
  EXPECT_EQ(must_read(dir / "big.gz"), expected);
}

TEST(LexiconGzTest, BadFilesFailWhole) {
  ScratchDir dir;
  const std::string good = gzip("中国\t200\n人民\t150\n");
  write_bytes(dir / "plain.gz", "中国\t200\n");
  write_bytes(dir / "empty.gz", "");
  write_bytes(dir / "truncated.gz", good.substr(0, good.size() - 6));
  std::string corrupt = good;
  corrupt[good.size() - 5] ^= 0x55;  // the stored length no longer matches
  write_bytes(dir / "corrupt.gz", corrupt);
  fs::create_directories(dir / "folder.gz");

  struct Case {
    fs::path path;
    std::string message_part;
  } cases[] = {
      {data("invalid_utf8.tsv.gz"), "not valid UTF-8"},
      {dir / "missing.gz", "No such file or directory"},
      {dir / "plain.gz", "invalid gzip data"},
      {dir / "empty.gz", "not gzip"},
      {dir / "truncated.gz", "ends before the end of its first member"},
      {dir / "corrupt.gz", "invalid gzip data"},
      {dir / "folder.gz", "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto r = read_gz_lines(c.path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message_part), std::string::npos) << r.error().message();
    EXPECT_NE(r.error().message().find(quote_path(c.path)), std::string::npos) << r.error().message();
  }
}

// ---- field rules --------------------------------------------------------------------------------------

TEST(LexiconFieldTest, RankAndTagReaders) {
  const std::pair<std::string_view, int> ranks[] = {
      {"0", 0},
      {"255", 255},
      {"+200", 200},
      {"007", 7},
      {"0000000000000000000042", 42},
      {"256", 0},
      {"-1", 0},
      {"+", 0},
      {"", 0},
      {" 5", 0},
      {"5 ", 0},
      {"++5", 0},
      {"5a", 0},
      {"99999999999999999999", 0},
      {"１", 0},
  };
  for (const auto& [text, rank] : ranks) {
    SCOPED_TRACE(std::string(text));
    EXPECT_EQ(parse_rank(text), rank);
  }
  const std::pair<std::string_view, std::string_view> tags[] = {
      {"nr", "nr"}, {"d", "d"}, {"abcd", "abcd"}, {"NR", ""}, {"abcde", ""}, {"a1", ""}, {"", ""}, {" n", ""},
  };
  for (const auto& [text, tag] : tags) {
    SCOPED_TRACE(std::string(text));
    ZhEntry e{parse_pos(text), 1};
    EXPECT_EQ(e.pos_tag(), tag);
    if (tag.empty()) {
      EXPECT_EQ(e.pos, (std::array<char, 4>{}));
    }
  }
}

TEST(LexiconParseTest, ChineseLinesFillWordsReadingsAndIndex) {
  Lexicon lex = MiniPack()
                    .add_zh_line("中国\t+200\tzhong'guo\tns\textra\tfields")
                    .add_zh_line("中华\t95\tzhong'hua\tns")  // below the index threshold
                    .add_zh_line("行\t50\txing/hang")
                    .add_zh_line("乐\t10\tle")
                    .add_zh_line("乐\t20\tyue/le\tn")  // the later readings and entry win
                    .add_zh_line("词\t10")
                    .add_zh_line("孤")       // no TAB: skipped
                    .add_zh_line("空\t7\t")  // empty pinyin: no readings
                    .add_zh_line("事实\t150\tshi'shi\tn")
                    .add_zh_line("实施\t160\tshi'shi\tv")
                    .add_zh_line("时事\t150\tshi'shi\tn")
                    .add_zh_line("事实\t200\tshi'shi\td")  // repeated word: entry replaced, index entry added
                    .load();

  EXPECT_EQ(lex.zh_word("中国").value(), (ZhEntry{{'n', 's', 0, 0}, 200}));
  EXPECT_EQ(entries(lex.pinyin_bucket("zhong'guo")), (std::vector<PinyinEntry>{{"中国", 200}}));
  EXPECT_EQ(lex.zh_word("中华").value().rank, 95);
  EXPECT_TRUE(lex.pinyin_bucket("zhong'hua").empty());

  EXPECT_EQ(lex.char_readings(U'行').value(), "xing/hang");
  EXPECT_EQ(lex.zh_word("行").value().rank, 50);
  EXPECT_EQ(lex.char_readings(U'乐').value(), "yue/le");
  EXPECT_EQ(lex.zh_word("乐").value(), (ZhEntry{{'n', 0, 0, 0}, 20}));

  EXPECT_EQ(lex.zh_word("词").value(), (ZhEntry{{}, 10}));
  EXPECT_FALSE(lex.char_readings(U'词').has_value());
  EXPECT_FALSE(lex.has_zh_word("孤"));
  EXPECT_TRUE(lex.has_zh_word("空"));
  EXPECT_FALSE(lex.char_readings(U'空').has_value());
  // One-character words never enter the index, whatever their rank.
  EXPECT_TRUE(lex.pinyin_bucket("xing/hang").empty());

  EXPECT_EQ(lex.zh_word("事实").value(), (ZhEntry{{'d', 0, 0, 0}, 200}));
  // Highest rank first; equal ranks keep file order; the repeated word stands twice.
  EXPECT_EQ(entries(lex.pinyin_bucket("shi'shi")),
            (std::vector<PinyinEntry>{{"事实", 200}, {"实施", 160}, {"事实", 150}, {"时事", 150}}));
  EXPECT_EQ(lex.max_word_chars, 2u);
}

// The fifth field gives the frequency class; a line without it (a pack of the first format) has none, and
// such a pack protects by rank alone.
TEST(LexiconParseTest, FrequencyClassesAndFrequentWords) {
  Lexicon lex = MiniPack()
                    .add_zh_line("上午\t109\tshang'wu\tt\t47")  // rank lowered by its tag, yet frequent
                    .add_zh_line("尚武\t100\tshang'wu\tnr\t32")
                    .add_zh_line("其中\t120\tqi'zhong\t\t58")  // empty tag field before the class
                    .add_zh_line("明天\t160\tming'tian\tt")    // first format: frequent by rank
                    .add_zh_line("明田\t100\tming'tian\tnr")
                    .add_zh_line("上\t200\tshang\tf\t70")     // a single character is no frequent word
                    .add_zh_line("午\t100\twu\t\tx9\textra")  // a bad class reads as none
                    .load();
  EXPECT_EQ(lex.zh_word("上午").value(), (ZhEntry{{'t', 0, 0, 0}, 109, 47}));
  EXPECT_EQ(lex.zh_word("其中").value(), (ZhEntry{{}, 120, 58}));
  EXPECT_EQ(lex.zh_word("明天").value(), (ZhEntry{{'t', 0, 0, 0}, 160, 0}));
  EXPECT_EQ(lex.zh_word("午").value(), (ZhEntry{{}, 100, 0}));
  const std::pair<const char*, bool> frequent[] = {{"上午", true},  {"其中", true},  {"明天", true},
                                                   {"尚武", false}, {"明田", false}, {"上", false},
                                                   {"午", false},   {"下午", false}};
  for (const auto& [word, expect] : frequent) {
    SCOPED_TRACE(word);
    EXPECT_EQ(lex.is_frequent_word(word), expect);
  }
}

TEST(LexiconParseTest, MaxWordCharsCountsCharactersAndIsCapped) {
  EXPECT_EQ(MiniPack().add_zh("中", "zhong", 1).add_zh("国", "guo", 1).load().max_word_chars, 1u);
  EXPECT_EQ(MiniPack().load().max_word_chars, 1u);  // empty pack: at least 1
  // Low-rank and pinyin-less words count too.
  EXPECT_EQ(MiniPack().add_zh_line("中国人\t0").load().max_word_chars, 3u);
  DiagCapture diag;
  auto nine = load_from(data("nine_char_pack"));
  ASSERT_TRUE(nine) << nine.error().message();
  EXPECT_EQ(nine->max_word_chars, 6u);
  EXPECT_TRUE(nine->has_zh_word("中华人民共和国政府"));
}

TEST(LexiconParseTest, EnglishLinesAndCrlfPack) {
  Lexicon lex = MiniPack()
                    .line_end("\r\n")
                    .add_zh("中国", "zhong'guo", 200, "ns")
                    .add_en_line("hello\t200\tignored")
                    .add_en_line("Python\t150")
                    .add_en_line("lonely")
                    .add_en_line("world\tx")
                    .add_en_line("hello\t100")
                    .load();
  EXPECT_EQ(lex.zh_word("中国").value(), (ZhEntry{{'n', 's', 0, 0}, 200}));  // CR gone from the tag
  EXPECT_EQ(lex.en_word_count(), 3u);
  EXPECT_EQ(lex.en_word("hello").value(), 100);
  EXPECT_EQ(lex.en_word("Python").value(), 150);  // stored as written
  EXPECT_EQ(lex.en_word("world").value(), 0);
}

TEST(LexiconParseTest, BiasCoreTermsAndRules) {
  const BiasCore core = parse_bias_core(
      "  OpenAI  \r\n\n   \nChatGPT\n a = b "
      "\na=\n=b\na＝b\na=b=c\nx＝y=z\nOpenAI\n\xE3\x80\x80全角空格\xE3\x80\x80");
  EXPECT_EQ(core.terms, (std::vector<std::string>{"OpenAI", "ChatGPT", "OpenAI", "全角空格"}));
  EXPECT_EQ(core.rules, (std::vector<Rule>{{"a", "b"}, {"a", "b"}, {"a", "b=c"}, {"x", "y=z"}}));
  EXPECT_EQ(parse_bias_core("good\nbad\xFF\n"), BiasCore{});

  // Missing or unreadable bias-core.txt: nothing, silently.
  DiagCapture diag;
  EXPECT_TRUE(MiniPack().no_bias_file().load().bias_terms.empty());
  ScratchDir dir;
  MiniPack::standard().no_bias_file().write_to(dir.path());
  fs::create_directories(dir / "bias-core.txt");
  auto lex = load_from(dir.path());
  ASSERT_TRUE(lex);
  EXPECT_TRUE(lex->bias_terms.empty());
  EXPECT_TRUE(lex->builtin_rules.empty());
  EXPECT_TRUE(diag.lines().empty());
}

// ---- manifest -----------------------------------------------------------------------------------------

TEST(LexiconManifestTest, OnlyVersionTwoWithMinRankEightEnables) {
  const std::string mismatch = "[lexicon] disfluency metadata mismatch — destructive cleanup disabled";
  struct Case {
    std::string text;
    bool enabled;
  } cases[] = {
      {R"({"disfluency":{"version":2,"min_rank":8,"extra":true},"other":1})", true},
      {R"({"disfluency":null})", false},
      {R"({"name":"pack"})", false},
      {R"({"disfluency":{}})", false},
      {R"({"disfluency":{"version":3,"min_rank":8}})", false},
      {R"({"disfluency":{"version":2,"min_rank":9}})", false},
      {R"({"disfluency":{"version":2,"min_rank":300}})", false},
      {R"({"disfluency":{"version":2.0,"min_rank":8}})", false},
      {R"({"disfluency":{"version":"2","min_rank":8}})", false},
      {R"({"disfluency":[2,8]})", false},
      {R"([{"version":2,"min_rank":8}])", false},
      {R"({"disfluency":{"version":2,"min_rank":8}} trailing)", false},
      {"", false},
      // A repeated key: the later value wins, at both levels.
      {R"({"name":"a","disfluency":{"version":2,"min_rank":8},"name":"b"})", true},
      {R"({"disfluency":{"version":3,"min_rank":8},"disfluency":{"version":2,"min_rank":8}})", true},
      {R"({"disfluency":{"version":2,"min_rank":8},"disfluency":null})", false},
      {R"({"disfluency":{"version":2,"min_rank":8,"version":3}})", false},
      {R"({"disfluency":{"version":3,"version":2,"min_rank":8}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DiagCapture diag;
    const Lexicon lex = MiniPack().manifest_text(c.text).load();
    EXPECT_EQ(lex.disfluency_enabled, c.enabled);
    EXPECT_EQ(diag.lines(), c.enabled ? std::vector<std::string>{} : std::vector<std::string>{mismatch});
  }
  auto parsed = parse_manifest(R"({"disfluency":{"version":2,"min_rank":300}})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "disfluency: min_rank: invalid value: integer `300`, expected u8");
}

TEST(LexiconManifestTest, UnreadableManifestWritesTheCannotReadLine) {
  ScratchDir dir;
  MiniPack::standard().no_manifest().write_to(dir.path());
  {
    DiagCapture diag;
    auto lex = load_from(dir.path());
    ASSERT_TRUE(lex);
    EXPECT_FALSE(lex->disfluency_enabled);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"[lexicon] cannot read " + quote_path(dir / "MANIFEST.json") +
                                       ": No such file or directory — destructive cleanup disabled"});
  }
  fs::create_directories(dir / "MANIFEST.json");
  {
    DiagCapture diag;
    auto lex = load_from(dir.path());
    ASSERT_TRUE(lex);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"[lexicon] cannot read " + quote_path(dir / "MANIFEST.json") +
                                       ": Is a directory — destructive cleanup disabled"});
  }
  fs::remove(dir / "MANIFEST.json");
  write_bytes(dir / "MANIFEST.json", "{\"disfluency\":{\"version\":2,\"min_rank\":8},\"n\":\"\xFF\"}");
  {
    DiagCapture diag;
    auto lex = load_from(dir.path());
    ASSERT_TRUE(lex);
    EXPECT_FALSE(lex->disfluency_enabled);
    EXPECT_EQ(diag.lines(),
              std::vector<std::string>{"[lexicon] cannot read " + quote_path(dir / "MANIFEST.json") +
                                       ": not valid UTF-8 — destructive cleanup disabled"});
  }
}

// ---- loading ------------------------------------------------------------------------------------------

TEST(LexiconLoadTest, StandardPackLoadsEveryFile) {
  const Lexicon lex = MiniPack::standard().load();
  EXPECT_EQ(lex.zh_word_count(), MiniPack::standard().zh_lines().size());
  EXPECT_EQ(lex.en_word_count(), MiniPack::standard().en_lines().size());
  EXPECT_EQ(lex.bias_terms, (std::vector<std::string>{"OpenAI", "ChatGPT", "VoxQuill"}));
  EXPECT_EQ(lex.builtin_rules, (std::vector<Rule>{{"open ai", "OpenAI"}, {"chat gpt", "ChatGPT"}}));
  EXPECT_TRUE(lex.disfluency_enabled);
  EXPECT_EQ(lex.max_word_chars, 3u);
  EXPECT_EQ(lex.char_readings(U'的').value(), "de/di");
  EXPECT_EQ(entries(lex.pinyin_bucket("shi'shi")),
            (std::vector<PinyinEntry>{{"事实", 150}, {"时事", 150}, {"实施", 149}}));
  EXPECT_EQ(entries(lex.pinyin_bucket("ping'guo")), (std::vector<PinyinEntry>{{"苹果", 150}}));
  EXPECT_TRUE(lex.pinyin_bucket("shi'si").empty());
}

TEST(LexiconLoadTest, WordFileErrorsFailTheLoad) {
  ScratchDir dir;
  MiniPack::standard().write_to(dir.path());
  fs::remove(dir / "lex-en.tsv.gz");
  DiagCapture diag;
  auto missing_en = load_from(dir.path());
  ASSERT_FALSE(missing_en);
  EXPECT_EQ(missing_en.error().message(),
            "cannot open " + quote_path(dir / "lex-en.tsv.gz") + ": No such file or directory");
  EXPECT_TRUE(diag.lines().empty());  // the manifest is read after the word files

  fs::copy_file(data("invalid_utf8.tsv.gz"), dir / "lex-zh.tsv.gz", fs::copy_options::overwrite_existing);
  auto bad_zh = load_from(dir.path());
  ASSERT_FALSE(bad_zh);
  EXPECT_EQ(bad_zh.error().message(),
            "cannot read " + quote_path(dir / "lex-zh.tsv.gz") + ": not valid UTF-8");
}

TEST(LexiconLoadTest, FindPackDirTakesTheFirstCandidateWithTheChineseFile) {
  ScratchDir root;
  const fs::path empty = root / "empty", only_en = root / "only-en", first = root / "first",
                 second = root / "second", folder = root / "folder", link = root / "link",
                 dangling = root / "dangling";
  fs::create_directories(empty);
  write_bytes(only_en / "lex-en.tsv.gz", gzip(""));
  MiniPack().write_to(first);
  MiniPack().write_to(second);
  fs::create_directories(folder / "lex-zh.tsv.gz");  // anything at the path counts
  fs::create_directories(link);
  fs::create_symlink(first / "lex-zh.tsv.gz", link / "lex-zh.tsv.gz");
  fs::create_directories(dangling);
  fs::create_symlink(root / "nowhere", dangling / "lex-zh.tsv.gz");

  EXPECT_EQ(find_pack_dir({root / "missing", empty, only_en, dangling, second, first}), second);
  EXPECT_EQ(find_pack_dir({folder, first}), folder);
  EXPECT_EQ(find_pack_dir({link}), link);
  EXPECT_EQ(find_pack_dir({empty, dangling}), std::nullopt);
  EXPECT_EQ(find_pack_dir({}), std::nullopt);
}

TEST(LexiconLoadTest, LoadFirstReportsMissingAndFailedPacks) {
  ScratchDir root;
  {
    DiagCapture diag;
    EXPECT_FALSE(load_first({root / "a", root / "b"}));
    EXPECT_EQ(diag.lines(), std::vector<std::string>{"[lexicon] no pack found — correction disabled"});
  }
  write_bytes(root / "broken" / "lex-zh.tsv.gz", "not gzip");
  {
    DiagCapture diag;
    EXPECT_FALSE(load_first({root / "broken"}));
    ASSERT_EQ(diag.lines().size(), 1u);
    EXPECT_EQ(diag.lines()[0], "[lexicon] load failed: cannot read " +
                                   quote_path(root / "broken" / "lex-zh.tsv.gz") +
                                   ": invalid gzip data: incorrect header check");
  }
  MiniPack::standard().write_to(root / "good");
  {
    DiagCapture diag;
    auto pack = load_first({root / "a", root / "good"});
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->folder, root / "good");
    EXPECT_TRUE(pack->lexicon.has_zh_word("中国"));
    EXPECT_TRUE(diag.lines().empty());
  }
}

TEST(LexiconLoadTest, QuotedPaths) {
  EXPECT_EQ(quote_path("/data/models/lexicon"), "\"/data/models/lexicon\"");
  EXPECT_EQ(quote_path("/中文/a\"b\\c"), "\"/中文/a\\\"b\\\\c\"");
  EXPECT_EQ(quote_path(std::string("/x\n\t\x01\x7F/\xFF\xE4\xB8")), "\"/x\\n\\t\\x01\\x7F/\\xFF\\xE4\\xB8\"");
}

// ---- queries ------------------------------------------------------------------------------------------

TEST(LexiconQueryTest, LookupPrefersChineseAndLowersOnlyTheQuery) {
  const Lexicon lex = MiniPack::standard()
                          .add_zh_line("无标\t12\twu'biao")
                          .add_zh_line("same\t30\t")
                          .add_en("same", 200)
                          .add_en("Python", 150)
                          .load();
  struct Case {
    std::string word;
    LexiconHit hit;
  } cases[] = {
      {"  中国 ", {true, "zh", 200, "ns"}},
      {"\u3000中国\n", {true, "zh", 200, "ns"}},
      {"无标", {true, "zh", 12, ""}},
      {"Hello", {true, "en", 200, ""}},
      {" HELLO\t", {true, "en", 200, ""}},
      {"same", {true, "zh", 30, ""}},
      {"Python", {false, std::nullopt, 0, ""}},
      {"中", {true, "zh", 220, "f"}},
      {"中国人民", {false, std::nullopt, 0, ""}},
      {"", {false, std::nullopt, 0, ""}},
      {"   ", {false, std::nullopt, 0, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(lookup(&lex, c.word), c.hit);
  }
  EXPECT_EQ(lookup(nullptr, "中国"), LexiconHit{});
}

TEST(LexiconQueryTest, SampleTakesEveryStepOfTheBest) {
  const auto numbered = [](int count) {
    MiniPack p;
    p.add_zh("一", "yi", 255);  // one-character words are never sampled
    for (int i = 0; i < count; ++i) {
      // Two characters each; ranks fall with i, so the best come first in file order.
      p.add_zh("词" + std::string(1, static_cast<char>('A' + i / 26)) +
                   std::string(1, static_cast<char>('a' + i % 26)),
               "", static_cast<uint8_t>(200 - i));
    }
    return p.load();
  };
  const Lexicon thirty = numbered(30);
  const auto s30 = sample(&thirty, "zh", 24);
  ASSERT_EQ(s30.size(), 24u);
  EXPECT_EQ(s30.front(), "词Aa");
  EXPECT_EQ(s30.back(), "词Ax");  // the 24th best

  const Lexicon fifty = numbered(50);
  const auto s50 = sample(&fifty, "zh", 24);
  ASSERT_EQ(s50.size(), 24u);
  for (size_t i = 0; i < s50.size(); ++i) {
    const int rank_pos = static_cast<int>(2 * i);
    EXPECT_EQ(s50[i], "词" + std::string(1, static_cast<char>('A' + rank_pos / 26)) +
                          std::string(1, static_cast<char>('a' + rank_pos % 26)));
  }

  // With many candidates the sample is every eighth word of the 8n best.
  const Lexicon many = numbered(200);
  const auto s3 = sample(&many, "zh", 3);
  EXPECT_EQ(s3, (std::vector<std::string>{"词Aa", "词Ai", "词Aq"}));

  EXPECT_TRUE(sample(&thirty, "zh", 0).empty());
  EXPECT_TRUE(sample(&thirty, "fr", 24).empty());
  EXPECT_TRUE(sample(&thirty, "ZH", 24).empty());
  EXPECT_TRUE(sample(nullptr, "zh", 24).empty());
  EXPECT_EQ(sample(&thirty, "zh", UINT64_MAX).size(), 30u);
}

TEST(LexiconQueryTest, SampleOrdersTiesByBytesAndFiltersEnglish) {
  const Lexicon lex = MiniPack()
                          .add_zh("乙乙", "", 100)
                          .add_zh("甲甲", "", 100)
                          .add_zh("丙丙", "", 150)
                          .add_en("zebra", 90)
                          .add_en("apple", 90)
                          .add_en("the", 255)
                          .add_en("didn", 255)
                          .add_en("shouldn", 255)
                          .add_en("gonna", 255)
                          .add_en("Didn", 10)
                          .add_en("okay", 95)
                          .load();
  // 丙 U+4E19, 乙 U+4E59, 甲 U+7532: byte order within rank 100.
  EXPECT_EQ(sample(&lex, "zh", 1), (std::vector<std::string>{"丙丙"}));
  EXPECT_EQ(sample(&lex, "zh", 24), (std::vector<std::string>{"丙丙", "乙乙", "甲甲"}));
  EXPECT_EQ(sample(&lex, "en", 24), (std::vector<std::string>{"okay", "apple", "zebra", "Didn"}));
}

TEST(LexiconQueryTest, StatusAndJsonForms) {
  EXPECT_EQ(vq::json::to_compact(vq::json::write(status(nullptr))),
            R"({"loaded":false,"zhEntries":0,"enEntries":0,"biasCore":[]})");
  const Lexicon lex = MiniPack()
                          .add_zh("中国", "zhong'guo", 200)
                          .add_en("hello", 1)
                          .add_en("world", 2)
                          .add_bias("OpenAI")
                          .add_bias("OpenAI")
                          .add_rule("a", "b")
                          .load();
  const LexiconStatus st = status(&lex);
  EXPECT_EQ(vq::json::to_compact(vq::json::write(st)),
            R"({"loaded":true,"zhEntries":1,"enEntries":2,"biasCore":["OpenAI","OpenAI"]})");
  EXPECT_EQ(vq::json::read<LexiconStatus>(vq::json::write(st)), st);

  EXPECT_EQ(vq::json::to_compact(vq::json::write(lookup(&lex, "中国"))),
            R"({"found":true,"pack":"zh","rank":200,"pos":""})");
  EXPECT_EQ(vq::json::to_compact(vq::json::write(lookup(&lex, "nope"))),
            R"({"found":false,"pack":null,"rank":0,"pos":""})");
  const LexiconHit hit{true, "en", 255, ""};
  EXPECT_EQ(vq::json::read<LexiconHit>(vq::json::write(hit)), hit);
}

}  // namespace
}  // namespace lexicon
