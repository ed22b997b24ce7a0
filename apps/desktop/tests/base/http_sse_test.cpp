#include "base/http/sse.hpp"

#include "sse_body.hpp"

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
      {"the marker without the blank ends the reading too", {"data:[DONE]\ndata: 4\n"}, {}},
      {"'data:' without the blank is a data line", {"data:5\ndata: 6\n"}, {"5", "6"}},
      {"only one blank after the colon belongs to the field", {"data:  7\n"}, {"7"}},
      {"carriage returns alone end lines", {"data: 1\rdata: 2\r"}, {"1", "2"}},
      {"the end marker after a carriage return", {"data: 1\rdata: [DONE]\rdata: 2\r"}, {"1"}},
      {"a CRLF split between chunks ends one line", {"data: 1\r", "\ndata: 2\r", "\n"}, {"1", "2"}},
      {"a line of another field that starts like data", {"datax: 1\ndata: 2\n"}, {"2"}},
      {"invalid JSON is skipped", {"data: {oops\ndata: \"ok\"\n"}, {"\"ok\""}},
      {"a bare field is not a line of data", {"data: \ndata:\n"}, {}},
      {"a last line without a line feed is dropped", {"data: 7\ndata: 8"}, {"7"}},
      {"a body without the end marker ends with success", {"data: 9\n"}, {"9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all(c.chunks), c.seen);
  }
}

TEST(SseForEachData, ALineWithoutEndIsBounded) {
  // A stream that never ends its line stops the reading once the line passes 1 MiB, well before the
  // server has sent everything.
  const std::string piece(64 * 1024, 'x');
  std::vector<std::string> chunks{"data: 1\n", "data: \""};
  for (int i = 0; i < 64; ++i) chunks.push_back(piece);
  ScriptedBody body(chunks);
  std::vector<std::string> seen;
  auto r = http::sse_for_each_data(body, [&](const vq::json::Value& v) { seen.push_back(v.dump()); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "stream line longer than 1 MiB");
  EXPECT_EQ(seen, std::vector<std::string>{"1"});
  EXPECT_LE(body.reads, 2 + 17);

  // Lines of up to the bound are read whole.
  const std::string big(http::SSE_MAX_LINE_BYTES - 32, 'y');
  EXPECT_EQ(read_all({"data: \"" + big.substr(0, 500000), big.substr(500000) + "\"\n"}),
            std::vector<std::string>{"\"" + big + "\""});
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
