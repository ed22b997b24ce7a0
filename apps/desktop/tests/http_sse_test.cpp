#include "base/http/sse.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// A body that hands out scripted chunks, then ends (or fails).
class ScriptedBody final : public http::BodySource {
 public:
  explicit ScriptedBody(std::vector<std::string> chunks, bool fail_at_end = false)
      : chunks_(chunks.begin(), chunks.end()), fail_at_end_(fail_at_end) {}

  http::Expected<std::optional<std::string>> next_chunk() override {
    ++reads;
    if (!chunks_.empty()) {
      std::string c = std::move(chunks_.front());
      chunks_.pop_front();
      return c;
    }
    if (fail_at_end_)
      return vq::unexpected(
          http::Failure{http::FailureKind::Interrupted, std::nullopt, true, "connection reset"});
    return std::optional<std::string>();
  }

  int reads = 0;

 private:
  std::deque<std::string> chunks_;
  bool fail_at_end_;
};

std::vector<std::string> read_all(std::vector<std::string> chunks) {
  ScriptedBody body(std::move(chunks));
  std::vector<std::string> seen;
  auto r = http::sse_for_each_data(body, [&](const vq::json::Value& v) { seen.push_back(v.dump()); });
  EXPECT_TRUE(r.has_value()) << r.error().message();
  return seen;
}

TEST(SseForEachData, MultiByteCharactersSurviveEverySplit) {
  // 中 is three bytes, 😀 four; the malformed 0xFF must become U+FFFD wherever the chunk border falls.
  const std::string stream =
      "data: {\"t\":\"中\"}\n"
      "data: {\"t\":\"a😀b\"}\n"
      "data: {\"t\":\"x\xFFy\"}\n";
  const std::vector<std::string> expected = {"{\"t\":\"中\"}", "{\"t\":\"a😀b\"}",
                                             "{\"t\":\"x\xEF\xBF\xBDy\"}"};
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE("split at byte " + std::to_string(cut));
    EXPECT_EQ(read_all({stream.substr(0, cut), stream.substr(cut)}), expected);
  }
  std::vector<std::string> bytes;
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(read_all(bytes), expected);
}

TEST(SseForEachData, LineRules) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> seen;
  };
  const std::vector<Case> cases = {
      {"event names and comments are ignored",
       {"event: delta\n: keep-alive\ndata: {\"a\":1}\n\n"},
       {"{\"a\":1}"}},
      {"a data line split across chunks is read once complete",
       {"da", "ta: {\"a\"", ":2}", "\n"},
       {"{\"a\":2}"}},
      {"CRLF lines and surrounding blanks are trimmed", {"  data: {\"a\":3}  \r\n"}, {"{\"a\":3}"}},
      {"the end marker stops the reading", {"data: 1\ndata: [DONE]\ndata: 2\n"}, {"1"}},
      {"the marker without the blank is skipped as invalid JSON", {"data:[DONE]\ndata: 4\n"}, {"4"}},
      {"'data:' without the blank does not count", {"data:5\ndata: 6\n"}, {"6"}},
      {"invalid JSON is skipped", {"data: {oops\ndata: \"ok\"\n"}, {"\"ok\""}},
      {"a bare prefix is not a line of data", {"data: \ndata:\n"}, {}},
      {"a last line without a line feed is dropped", {"data: 7\ndata: 8"}, {"7"}},
      {"a body without the end marker ends with success", {"data: 9\n"}, {"9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.chunks), c.seen);
  }
}

TEST(SseForEachData, StopsReadingAtTheEndMarker) {
  ScriptedBody body({"data: 1\ndata: [DONE]\n", "data: 2\n", "data: 3\n"});
  int calls = 0;
  ASSERT_TRUE(http::sse_for_each_data(body, [&](const vq::json::Value&) { ++calls; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(body.reads, 1);
}

TEST(SseForEachData, ReadFailureCarriesItsContextAfterTheEventsBeforeIt) {
  ScriptedBody body({"data: 1\n", "data: 2\ndata: 3"}, /*fail_at_end=*/true);
  std::vector<std::string> seen;
  auto r = http::sse_for_each_data(body, [&](const vq::json::Value& v) { seen.push_back(v.dump()); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "read stream chunk: connection reset");
  EXPECT_EQ(r.error().kind(), vq::ErrorKind::unavailable);
  const auto* failure = r.error().find<http::Failure>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->kind, http::FailureKind::Interrupted);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
}

}  // namespace
