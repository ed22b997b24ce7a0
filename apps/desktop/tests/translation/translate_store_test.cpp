#include "translation/translate/store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/data_files/data_files.hpp"
#include "base/data_files/data_files_testing.hpp"
#include "polish/translate_text/prompts.hpp"
#include "test_support.hpp"
#include "translation/translate/records.hpp"

namespace translate {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedAppHandle;
using testing_support::write_file;

// A file as the store writes it: every key, nulls for absent values, no newline at the end.
const std::string STORED = R"({
  "id": "1734000000000",
  "startedAt": 1734000000000,
  "endedAt": 1734000065000,
  "languagePair": "zh-en",
  "model": "gpt-4o-mini",
  "sttEngine": "Qwen3-ASR",
  "title": "会议 \"notes\"",
  "summary": null,
  "tags": [
    "plans",
    "日程"
  ],
  "segments": [
    {
      "id": 18446744073709551615,
      "source": "你好，世界。",
      "translated": "Hello, world.",
      "startedAt": 1734000001000,
      "side": ""
    },
    {
      "id": 2,
      "source": "tab\there \\ \u0001",
      "translated": "",
      "startedAt": 1734000002000,
      "side": ""
    }
  ]
})";

TEST(TranslateRecordsTest, AStoredFileReadsAndWritesBackByteForByte) {
  auto session = session_from_text(STORED);
  ASSERT_TRUE(session) << session.error().message();
  EXPECT_EQ(session->segments.at(0).id, UINT64_MAX);
  EXPECT_EQ(session->title, "会议 \"notes\"");
  EXPECT_EQ(session_to_text(*session), STORED);
  // And a record built in memory comes back equal from its own text.
  TranslateSession built;
  built.id = "42";
  built.started_at = 42;
  built.language_pair = "en-fr";
  built.model = "m";
  built.segments.push_back({7, "a", "b", 43, ""});
  auto back = session_from_text(session_to_text(built));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, built);
}

struct StrictCase {
  std::string text;
  const char* error;  // nullptr: reads
};

// Session texts at the edges of the reading rules.
std::vector<StrictCase> strict_cases() {
  const std::string seg = R"({"id": 1, "source": "s", "translated": "t", "startedAt": 5})";
  auto with_segment = [](const std::string& s) {
    return R"({"id": "1", "startedAt": 1, "languagePair": "zh-en", "model": "m", "segments": [)" + s + "]}";
  };
  return {
      {with_segment(seg), nullptr},
      {with_segment(seg) + " \n\t", nullptr},
      {with_segment(seg) + " x", "expected end of input"},
      {with_segment(seg) + "{}", "expected end of input"},
      {R"({"id": "1", "id": "2", "startedAt": 1, "languagePair": "p", "model": "m", "segments": []})",
       "duplicate field `id`"},
      {with_segment(R"({"id": 1, "source": "s", "source": "t", "translated": "", "startedAt": 5})"),
       "duplicate field `source`"},
      {R"({"id": "1", "startedAt": 1, "languagePair": "p", "model": "m"})", "missing field `segments`"},
      {R"({"startedAt": 1, "languagePair": "p", "model": "m", "segments": []})", "missing field `id`"},
      {R"({"id": "1", "startedAt": 1, "model": "m", "segments": []})", "missing field `languagePair`"},
      {with_segment(R"({"id": 1, "source": "s", "startedAt": 5})"), "missing field `translated`"},
      {R"({"id": 1, "startedAt": 1, "languagePair": "p", "model": "m", "segments": []})",
       "expected a string"},
      {R"({"id": "1", "startedAt": -1, "languagePair": "p", "model": "m", "segments": []})", "startedAt"},
      {R"({"id": "1", "startedAt": 1.5, "languagePair": "p", "model": "m", "segments": []})", "startedAt"},
      {with_segment(R"({"id": -3, "source": "s", "translated": "", "startedAt": 5})"), "id"},
      {with_segment(R"({"id": 18446744073709551616, "source": "s", "translated": "", "startedAt": 5})"),
       "id"},
      {with_segment(R"({"id": "1", "source": "s", "translated": "", "startedAt": 5})"), "id"},
      {with_segment(R"({"id": 1, "source": null, "translated": "", "startedAt": 5})"), "source"},
      {R"({"id": "1", "startedAt": 1, "languagePair": "p", "model": "m", "sttEngine": null, "segments": []})",
       "sttEngine"},
      {R"({"id": "1", "startedAt": 1, "languagePair": "p", "model": "m", "tags": null, "segments": []})",
       "tags"},
      {R"({"id": "1", "startedAt": 1, "languagePair": "p", "model": "m", "tags": [1], "segments": []})",
       "tags"},
      {R"(["1", 1, null, "p", "m", "", null, null, [], []])", "expected struct TranslateSession"},
      {with_segment(R"([1, "s", "t", 5, ""])"), "expected struct SessionSegment"},
      {with_segment(R"({"id": 1, "source": "s", "translated": "", "startedAt": 5, "side": null})"), "side"},
      {with_segment(R"({"id": 1, "source": "s", "translated": ""})"), "missing field `startedAt`"},
      {with_segment(seg + R"(, {"id": 2, "source": "s", "translated": 7, "startedAt": 5})"), "translated"},
      {with_segment(seg + ", 3"), "expected struct SessionSegment"},
      {"", "unexpected end of input"},
  };
}

TEST(TranslateRecordsTest, ReadingIsStrict) {
  for (const auto& c : strict_cases()) {
    SCOPED_TRACE(c.text);
    auto r = session_from_text(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    }
  }
}

TEST(TranslateRecordsTest, MissingOptionalKeysReadAsTheirDefaults) {
  auto s = session_from_text(
      R"({"id": "9", "startedAt": 9, "languagePair": "zh-en", "model": "m", "extra": {"x": 1},)"
      R"( "segments": [{"id": 1, "source": "s", "translated": "", "startedAt": 9}]})");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->ended_at, std::nullopt);
  EXPECT_EQ(s->stt_engine, "");
  EXPECT_EQ(s->title, std::nullopt);
  EXPECT_EQ(s->summary, std::nullopt);
  EXPECT_TRUE(s->tags.empty());
  EXPECT_EQ(s->segments.at(0).side, "");
}

TEST(TranslateRecordsTest, UpdatesSummariesAndErrorsAreWrittenWithTheirKeysInOrder) {
  TranslateUpdate u{5, "src", "tr", UpdateStatus::PartialSource, "cs", "ct", "b", "gpt", true};
  EXPECT_EQ(vq::json::to_compact(vq::json::write(u)),
            R"({"id":5,"source":"src","translated":"tr","status":"partial-source","committedSource":"cs",)"
            R"("committedTranslated":"ct","side":"b","engine":"gpt","noTranslation":true})");
  SessionSummary sum{"1", 1, std::nullopt, 3, 0, "zh-en", "", std::nullopt, "x"};
  EXPECT_EQ(
      vq::json::to_compact(vq::json::write(sum)),
      R"({"id":"1","startedAt":1,"endedAt":null,"durationMs":3,"segmentCount":0,"languagePair":"zh-en",)"
      R"("preview":"","title":null,"summary":"x"})");
  EXPECT_EQ(vq::json::write(TranslateError::TranslationFailed), vq::json::Value("translationFailed"));
  EXPECT_EQ(*vq::json::read<TranslateError>(vq::json::Value("noMicrophone")), TranslateError::NoMicrophone);
}

TEST(TranslateRecordsTest, MalformedTextIsCleanedOnTheWayIn) {
  CURRENT_SESSION.start(TranslateSession{"1", 1, {}, "zh-en", "m\xff", "", {}, {}, {}, {}});
  ASSERT_TRUE(CURRENT_SESSION.upsert_segment(1, "bad \xc3 byte", "ok", 1));
  auto copy = CURRENT_SESSION.take();
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->session.model, "m\uFFFD");
  EXPECT_EQ(copy->session.segments.at(0).source, "bad \uFFFD byte");
  auto back = session_from_text(session_to_text(copy->session));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, copy->session);
}

// ---- text helpers ------------------------------------------------------------------------------------

std::string repeat(const std::string& piece, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TranslateSession session_with(std::vector<std::pair<std::string, std::string>> texts) {
  TranslateSession s{"1", 1000, {}, "zh-en", "m", "", {}, {}, {}, {}};
  uint64_t id = 1;
  for (auto& [src, tr] : texts) s.segments.push_back({id++, src, tr, 1000, ""});
  return s;
}

TEST(TranslateStoreTextTest, PreviewsAndDurations) {
  struct Case {
    const char* name;
    TranslateSession session;
    uint64_t now;
    std::string preview;
    uint64_t duration;
  } cases[] = {
      {"60 characters stay whole", session_with({{repeat("字", 60), ""}}), 1000, repeat("字", 60), 0},
      {"61 are cut to 60 and an ellipsis", session_with({{repeat("字", 61), ""}}), 1000,
       repeat("字", 60) + "\u2026", 0},
      {"the source as stored, untrimmed", session_with({{"  hi ", ""}}), 1000, "  hi ", 0},
      {"no segments: empty preview", session_with({}), 1000, "", 0},
      {"running: measured to now", session_with({}), 4500, "", 3500},
      {"clock before the start: 0", session_with({}), 10, "", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SessionSummary s = summarize(c.session, c.now);
    EXPECT_EQ(s.preview, c.preview);
    EXPECT_EQ(s.duration_ms, c.duration);
    EXPECT_EQ(s.segment_count, c.session.segments.size());
  }
  TranslateSession ended = session_with({});
  ended.ended_at = 900;  // before the start
  EXPECT_EQ(summarize(ended, 99999).duration_ms, 0u);
  ended.ended_at = 1250;
  EXPECT_EQ(summarize(ended, 99999).duration_ms, 250u);
}

TEST(TranslateStoreTextTest, MeaningfulContent) {
  struct Case {
    const char* text;
    bool meaningful;
  } cases[] = {
      {"", false},    {"a", false},  {"ab", true},     {"12", true}, {"你。", true},
      {"，。", true}, {"!?", false}, {" a . ", false}, {"é1", true}, {"\u0663\u0664", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_meaningful_content(c.text), c.meaningful);
  }
}

TEST(TranslateStoreTextTest, TranscriptForTheSummary) {
  std::vector<std::pair<std::string, std::string>> hundred;
  std::string first_58;
  for (int i = 0; i < 100; ++i) {
    std::string t = std::to_string(i % 10) + repeat("x", 49);  // 50 characters
    if (i < 58) first_58 += t + "\n";
    hundred.push_back({t, "ignored"});
  }
  // 58 texts and their line feeds are 2958 characters; the 59th text gives its first 42.
  EXPECT_EQ(transcript_for_summary(session_with(hundred)), first_58 + "8" + repeat("x", 41));

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;
    std::string transcript;
  } cases[] = {
      {"sources trimmed, blank ones fall back to the translation",
       {{"  one ", "uno"}, {" \t", " dos "}, {"", ""}, {"three", ""}},
       "one\ndos\nthree"},
      {"every segment blank", {{" ", " "}, {"", ""}}, ""},
      {"a text and its line feed fill the 3000", {{repeat("字", 2999), ""}, {"ab", ""}}, repeat("字", 2999)},
      {"the cut counts characters, not bytes", {{repeat("字", 3001), ""}}, repeat("字", 3000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript_for_summary(session_with(c.texts)), c.transcript);
  }
}

TEST(TranslateStoreTextTest, HeuristicSummary) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> texts;
    std::optional<HeuristicSummary> summary;
  } cases[] = {
      {"one segment", {{"Hello world", ""}}, HeuristicSummary{"Hello world", "Hello world"}},
      {"two texts joined, a third ignored",
       {{" a ", ""}, {"", " b "}, {"c", ""}},
       HeuristicSummary{"a", "a b"}},
      {"blank segments only", {{" ", ""}, {"", "\n"}}, std::nullopt},
      {"no segments", {}, std::nullopt},
      {"long texts shortened",
       {{repeat("t", 37), ""}, {repeat("s", 150), ""}},
       HeuristicSummary{repeat("t", 36) + "\u2026", repeat("t", 37) + " " + repeat("s", 102) + "\u2026"}},
      {"36 characters stay whole",
       {{repeat("字", 36), ""}},
       HeuristicSummary{repeat("字", 36), repeat("字", 36)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(heuristic_summary(session_with(c.texts)), c.summary);
  }
}

// A title, summary or tag as a session holds it: one line, no controls or direction controls, bounded.
TEST(TranslateStoreTextTest, SummaryTextsAreOneBoundedPlainLine) {
  struct Case {
    const char* what;
    std::string text;
    size_t max_chars;
    std::string want;
  };
  const std::vector<Case> cases{
      {"plain", "Release plan", 60, "Release plan"},
      {"half a megabyte", std::string(512 * 1024, 't'), 60, std::string(60, 't')},
      {"half a megabyte of Chinese, cut by characters", repeat("计划", 200'000), 5, "计划计划计"},
      {"a NUL and a newline as spaces", std::string("a\0b\nc", 5), 60, "a b c"},
      {"CR LF, tabs and runs of white space as one space", " a\r\n\t b   c \n", 60, "a b c"},
      {"a right-to-left override dropped", "abc\u202Etxt.exe", 60, "abctxt.exe"},
      {"every direction control dropped",
       "\u061C\u200E\u200Fa\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069b", 60, "ab"},
      {"line and paragraph separators as spaces", "one\u2028two\u2029three", 60, "one two three"},
      {"C1 controls and DEL as spaces",
       "a\u0085b\x7f"
       "c",
       60, "a b c"},
      {"nothing but controls", "\n\u202E\u2028\t", 60, ""},
      {"malformed UTF-8", "bad \xc3 byte", 60, "bad \uFFFD byte"},
      {"white space the cut leaves is trimmed", "abcd efgh", 5, "abcd"},
      {"joiners kept", "👩\u200D💻 \u200Cx", 60, "👩\u200D💻 \u200Cx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(summary_line(c.text, c.max_chars), c.want);
  }
}

// ---- files -------------------------------------------------------------------------------------------

class TranslateStoreFilesTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)CURRENT_SESSION.take(); }

  fs::path dir() const { return handle.data_dir() / "translate_sessions"; }
  fs::path file(const std::string& id) const { return dir() / (id + ".json"); }
  const app::AppHandle* app() const { return handle.handle(); }

  static TranslateSession session(const std::string& id, uint64_t started) {
    return TranslateSession{id, started, {}, "zh-en", "m", "e", {}, {}, {}, {}};
  }

  // Every file under the data folder, for checking that nothing was touched.
  std::vector<fs::path> tree() const {
    std::vector<fs::path> out;
    if (!fs::exists(handle.data_dir())) return out;
    for (const auto& e : fs::recursive_directory_iterator(handle.data_dir())) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }

  ScopedAppHandle handle;
};

// A session file that cannot be written (the disk takes no more bytes, or something else has the folder's
// name) keeps what an earlier write left; the failure is logged once with its reason, not once per write,
// and again only after a write has succeeded in between.
TEST_F(TranslateStoreFilesTest, AFailedWriteIsLoggedOncePerCauseAndLeavesTheEarlierFile) {
  data_files::forget_reported_writes_for_tests();
  const std::string id = "1734000000000";
  TranslateSession s = session(id, 1734000000000);
  s.segments.push_back({1, "first", "一", 1734000000000, ""});
  ASSERT_TRUE(save_session_to_disk(app(), s));
  const std::string earlier = testing_support::read_file(file(id));
  testing_support::LogCapture logs;
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& line : logs.lines())
      if (line.level == logging::Level::Error) out.push_back(line.message);
    return out;
  };
  const std::string full_line =
      "could not save a translation session: could not write " + id + ".json: File too large";
  s.segments.push_back({2, "second", "二", 1734000001000, ""});
  {
    testing_support::FileWritesRefused full;
    EXPECT_FALSE(save_session_to_disk(app(), s));
    EXPECT_FALSE(save_session_to_disk(app(), s));
    EXPECT_FALSE(rewrite_session_file(app(), id, [](TranslateSession& t) {
      t.title = "title";
      return true;
    }));
  }
  EXPECT_EQ(testing_support::read_file(file(id)), earlier);
  EXPECT_EQ(errors(), std::vector<std::string>{full_line});

  ASSERT_TRUE(save_session_to_disk(app(), s));
  EXPECT_EQ(errors().size(), 1u);
  {
    testing_support::FileWritesRefused full;
    EXPECT_FALSE(save_session_to_disk(app(), s));
  }
  EXPECT_EQ(errors(), (std::vector<std::string>{full_line, full_line}));

  // Another session with a file where its folder should be.
  testing_support::ScopedAppHandle other;
  testing_support::write_file(other.data_dir() / "translate_sessions", "not a folder");
  EXPECT_FALSE(save_session_to_disk(other.handle(), s));
  ASSERT_EQ(errors().size(), 3u);
  EXPECT_EQ(errors()[2], "could not save a translation session: could not create the folder " +
                             (other.data_dir() / "translate_sessions").string() +
                             ": something else has its name");
}

// The data folder removed under the running program (before or after the sessions' folder was made): a save
// makes neither again and says why.
TEST_F(TranslateStoreFilesTest, ASaveAfterTheDataFolderWentMakesNothingAgain) {
  const std::string id = "1734000000000";
  for (const bool saved_before : {false, true}) {
    SCOPED_TRACE(saved_before);
    data_files::forget_reported_writes_for_tests();
    fs::create_directories(handle.data_dir());
    if (saved_before) {
      ASSERT_TRUE(save_session_to_disk(app(), session(id, 1734000000000)));
    }
    fs::remove_all(handle.data_dir());
    testing_support::LogCapture logs;
    EXPECT_FALSE(save_session_to_disk(app(), session(id, 1734000000000)));
    EXPECT_FALSE(fs::exists(handle.data_dir()));
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].message, "could not save a translation session: the data folder " +
                                           handle.data_dir().string() +
                                           " is gone; the folder translate_sessions is not made");
  }
}

TEST_F(TranslateStoreFilesTest, OnlyDigitIdsNameAFile) {
  EXPECT_EQ(session_path(app(), "1734000000000"), file("1734000000000"));
  EXPECT_EQ(session_path(app(), "12345678901234567890"), file("12345678901234567890"));
  EXPECT_EQ(session_path(nullptr, "1"), std::nullopt);

  // A victim file beside the folder and one that a cut-off id would name.
  ASSERT_TRUE(save_session_to_disk(app(), session("7", 7)));
  write_file(handle.data_dir() / "x.json", "{}");
  const auto before = tree();
  const std::string refused[] = {
      "", "../x", "12a", "123456789012345678901", std::string("7\0", 2), "-1", " 7", "7/", "\xd9\xa7"};
  for (const auto& id : refused) {
    SCOPED_TRACE(testing::PrintToString(id));
    EXPECT_EQ(session_path(app(), id), std::nullopt);
    EXPECT_EQ(load_session_from_disk(app(), id), std::nullopt);
    EXPECT_FALSE(remove_session_file(app(), id));
    EXPECT_FALSE(save_session_to_disk(app(), session(id, 7)));
    EXPECT_FALSE(rewrite_session_file(app(), id, [](TranslateSession&) { return true; }));
    EXPECT_EQ(tree(), before);
  }
  EXPECT_TRUE(load_session_from_disk(app(), "7"));
}

TEST_F(TranslateStoreFilesTest, FilesArePrivate) {
  ASSERT_TRUE(save_session_to_disk(app(), session("5", 5)));
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(file("5").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(file("5")), session_to_text(session("5", 5)));
}

TEST_F(TranslateStoreFilesTest, SidesAreNeverStored) {
  TranslateSession s = session("6", 6);
  s.segments.push_back({1, "hello", "你好", 6, "b"});
  ASSERT_TRUE(save_session_to_disk(app(), s));
  auto back = load_session_from_disk(app(), "6");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->segments.at(0).side, "");
  s.segments[0].side = "";
  EXPECT_EQ(*back, s);
}

TEST_F(TranslateStoreFilesTest, AStaleFlushArrivingAfterTheStopsSaveIsDropped) {
  CURRENT_SESSION.start(session("100", 100));
  upsert_session_segment(1, "first", "", 101);
  // A flush copies the record, then loses the processor before it writes.
  auto flush_copy = CURRENT_SESSION.copy();
  ASSERT_TRUE(flush_copy);
  upsert_session_segment(2, "second", "zwei", 102);
  // The stop takes the record out, ends it and saves it.
  auto stop = CURRENT_SESSION.take();
  ASSERT_TRUE(stop);
  stop->session.ended_at = 200;
  ASSERT_TRUE(save_session_to_disk(app(), *stop));
  // The late flush lands nothing.
  EXPECT_FALSE(save_session_to_disk(app(), *flush_copy));
  auto on_disk = load_session_from_disk(app(), "100");
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(*on_disk, stop->session);

  // The summary's reload-and-write goes through the same lock and stays ahead of the late copy.
  ASSERT_TRUE(rewrite_session_file(app(), "100", [](TranslateSession& s) {
    s.title = "T";
    return true;
  }));
  EXPECT_FALSE(save_session_to_disk(app(), *stop));
  EXPECT_EQ(load_session_from_disk(app(), "100")->title, "T");

  // A stop that removes an empty session's file is not undone by an older copy either.
  CURRENT_SESSION.start(session("300", 300));
  upsert_session_segment(9, "x", "", 301);
  auto early = CURRENT_SESSION.copy();
  ASSERT_TRUE(save_session_to_disk(app(), *early));
  (void)CURRENT_SESSION.discard(9);
  auto empty_stop = CURRENT_SESSION.take();
  EXPECT_TRUE(remove_session_file(app(), "300", empty_stop->revision));
  EXPECT_FALSE(save_session_to_disk(app(), *early));
  EXPECT_FALSE(fs::exists(file("300")));
}

TEST_F(TranslateStoreFilesTest, FlushWritesOnlyASessionWithSegments) {
  flush_current_session(app());  // no session
  CURRENT_SESSION.start(session("11", 11));
  flush_current_session(app());
  EXPECT_FALSE(fs::exists(file("11")));
  upsert_session_segment(4, "hi", "", 12);
  upsert_session_segment(4, "", "salut", 99);  // keeps its source and start time
  upsert_session_segment(5, "", "", 13);
  flush_current_session(app());
  auto s = load_session_from_disk(app(), "11");
  ASSERT_TRUE(s);
  ASSERT_EQ(s->segments.size(), 2u);
  EXPECT_EQ(s->segments[0], (SessionSegment{4, "hi", "salut", 12, ""}));
  EXPECT_EQ(s->segments[1], (SessionSegment{5, "", "", 13, ""}));
}

TEST_F(TranslateStoreFilesTest, TheListingAcceptsExactlyWhatTheReaderAccepts) {
  fs::create_directories(dir());
  size_t readable = 0;
  const auto cases = strict_cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    write_file(dir() / (std::to_string(i) + ".json"), cases[i].text);
    readable += cases[i].error == nullptr;
  }
  write_file(dir() / "1734000000000.json", STORED);
  const auto list = list_sessions_summaries(app(), 0);
  ASSERT_EQ(list.size(), readable + 1);
  EXPECT_EQ(list[0], summarize(*session_from_text(STORED), 0));
  EXPECT_EQ(list[0].segment_count, 2u);
  EXPECT_EQ(list[0].preview, "你好，世界。");
}

TEST_F(TranslateStoreFilesTest, TheListingReadsEveryJsonFileNewestFirst) {
  auto with = [](TranslateSession s, std::vector<SessionSegment> segs) {
    s.segments = std::move(segs);
    return s;
  };
  ASSERT_TRUE(save_session_to_disk(app(), with(session("10", 10), {{1, "older", "", 10, ""}})));
  ASSERT_TRUE(save_session_to_disk(app(), with(session("30", 30), {})));
  ASSERT_TRUE(save_session_to_disk(app(), with(session("20", 20), {{2, "newest", "", 20, ""}})));
  TranslateSession same = session("21", 30);  // the same start time as "30"
  ASSERT_TRUE(save_session_to_disk(app(), same));
  write_file(dir() / "40.JSON", session_to_text(session("40", 40)));
  write_file(dir() / "41.json", "not json");
  write_file(dir() / "42.json", R"({"id": "42", "startedAt": 42, "languagePair": "p", "model": "m"})");
  write_file(dir() / "43.json", session_to_text(session("43", 43)) + "\n,");
  write_file(dir() / "44.json.bak", session_to_text(session("44", 44)));
  write_file(dir() / "45.json",
             R"({"id": "45", "startedAt": 5, "languagePair": "p", "model": "m", "segments": [], "x": [1]})");
  fs::create_directory(dir() / "46.json");

  const auto list = list_sessions_summaries(app(), 1000);
  std::vector<std::string> ids;
  for (const auto& s : list) ids.push_back(s.id);
  ASSERT_EQ(ids.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(ids.begin() + 2, ids.end()),
            (std::vector<std::string>{"20", "10", "45"}));
  EXPECT_TRUE((ids[0] == "30" && ids[1] == "21") || (ids[0] == "21" && ids[1] == "30"));
  EXPECT_EQ(list[2].preview, "newest");
  EXPECT_EQ(list[2].duration_ms, 980u);

  EXPECT_TRUE(list_sessions_summaries(nullptr, 0).empty());
}

TEST_F(TranslateStoreFilesTest, ASessionsIdIsItsFileNameWhateverTheFileSays) {
  auto text_with_id = [](const std::string& inner, uint64_t started) {
    TranslateSession s = session(inner, started);
    s.segments = {{1, "said " + std::to_string(started), "", started, ""}};
    return session_to_text(s);
  };
  fs::create_directories(dir());
  write_file(file("222"), text_with_id("222", 222));
  write_file(file("333"), text_with_id("222", 333));          // a copy that kept the other's id
  write_file(file("444"), text_with_id("../../decoy", 444));  // an id that names a path
  write_file(dir() / "abc.json", text_with_id("555", 555));   // a name that is no id
  write_file(dir() / "0555.json.json", text_with_id("555", 556));

  std::vector<std::string> ids;
  for (const auto& s : list_sessions_summaries(app(), 1000)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"444", "333", "222"}));

  struct Case {
    std::string id;
    std::string source;
  };
  for (const Case& c : std::vector<Case>{{"333", "said 333"}, {"444", "said 444"}, {"222", "said 222"}}) {
    SCOPED_TRACE(c.id);
    const auto opened = load_session_from_disk(app(), c.id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->id, c.id);
    ASSERT_EQ(opened->segments.size(), 1u);
    EXPECT_EQ(opened->segments[0].source, c.source);
  }

  // Deleting a row removes that row's file only; the others stay listed.
  EXPECT_TRUE(remove_session_file(app(), "333"));
  EXPECT_FALSE(fs::exists(file("333")));
  EXPECT_TRUE(fs::exists(file("222")));
  EXPECT_TRUE(remove_session_file(app(), "444"));
  ids.clear();
  for (const auto& s : list_sessions_summaries(app(), 1000)) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"222"}));
  EXPECT_TRUE(fs::exists(dir() / "abc.json"));

  // A summary written back into a copied file keeps the file's own id.
  ASSERT_TRUE(rewrite_session_file(app(), "222", [](TranslateSession& s) {
    s.title = "t";
    return true;
  }));
  write_file(file("777"), read_file(file("222")));
  ASSERT_TRUE(rewrite_session_file(app(), "777", [](TranslateSession& s) {
    s.summary = "s";
    return true;
  }));
  EXPECT_EQ(session_from_text(read_file(file("777")))->id, "777");
}

// A file an older version or an editor wrote is read with its title, summary and tags bounded and cleaned:
// the history's list and its detail get short plain lines, never half a megabyte or a line break.
TEST_F(TranslateStoreFilesTest, AnOlderFilesSummaryTextsAreBoundedAndCleanedOnLoad) {
  struct Case {
    const char* what;
    vq::json::Value title;  // as the file holds them
    vq::json::Value summary;
    vq::json::Value tags;
    std::optional<std::string> want_title;
    std::optional<std::string> want_summary;
    std::vector<std::string> want_tags;
  };
  const std::string huge(512 * 1024, 'x');
  const std::vector<Case> cases{
      {"a title of 512 KiB, a summary and a tag as long", huge, huge, vq::json::Value::array({huge}),
       std::string(MAX_SUMMARY_TITLE_CHARS, 'x'), std::string(MAX_SUMMARY_TEXT_CHARS, 'x'),
       std::vector<std::string>{std::string(MAX_SUMMARY_TAG_CHARS, 'x')}},
      {"a NUL, a newline, U+202E and U+2028", std::string("a\0b\nc\u202Ed\u2028e", 13), "s\u2028t",
       vq::json::Value::array({"t\u202Eg", std::string("\0", 1)}), "a b cd e", "s t",
       std::vector<std::string>{"tg"}},
      {"a title of controls alone and six tags", "\n\u202E", nullptr,
       vq::json::Value::array({"1", "2", "", "3", "4", "5"}), std::nullopt, std::nullopt,
       std::vector<std::string>{"1", "2", "3", "4"}},
  };
  uint64_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = std::to_string(100 + n++);
    vq::json::Value stored = vq::json::parse(session_to_text(session(id, 100))).value();
    stored["title"] = c.title;
    stored["summary"] = c.summary;
    stored["tags"] = c.tags;
    stored["segments"] = vq::json::Value::array(
        {vq::json::parse(R"({"id": 1, "source": "hi", "translated": "", "startedAt": 100, "side": ""})")
             .value()});
    fs::create_directories(dir());
    write_file(file(id), vq::json::to_pretty(stored));

    const auto opened = load_session_from_disk(app(), id);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->title, c.want_title);
    EXPECT_EQ(opened->summary, c.want_summary);
    EXPECT_EQ(opened->tags, c.want_tags);
    const auto listed = list_sessions_summaries(app(), 1000);
    const auto row =
        std::find_if(listed.begin(), listed.end(), [&](const SessionSummary& s) { return s.id == id; });
    ASSERT_NE(row, listed.end());
    EXPECT_EQ(row->title, c.want_title);
    EXPECT_EQ(row->summary, c.want_summary);
    // A summary written back over the file (the end of a session) writes the bounded texts.
    ASSERT_TRUE(rewrite_session_file(app(), id, [](TranslateSession&) { return true; }));
    const std::string text = read_file(file(id));
    EXPECT_LT(text.size(), 4096u);
    EXPECT_EQ(text.find("\\u0000"), std::string::npos);
    EXPECT_EQ(text.find("\u202E"), std::string::npos);
    fs::remove(file(id));
  }
}

}  // namespace
}  // namespace translate
