#include "voxquill/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace vq::json {
namespace {

enum class Mode : uint8_t { Plain = 0, Fancy = 1 };

struct Frame {
  std::string name = "frame";
  Mode mode = Mode::Plain;
  std::optional<int32_t> width;
  uint32_t level = 7;
  bool operator==(const Frame&) const = default;
};

}  // namespace

// The mode's codec only writes (a number); the table reads it back from one below 2.
template <>
struct Codec<Mode> {
  static Value write(Mode m) { return Value(static_cast<int>(m)); }
};

namespace {

Result<Mode> read_mode(const Value& v) {
  VQ_TRY(n, read_u8(v));
  if (n > 1) return fail("invalid value: " + std::to_string(n) + ", expected 0 or 1");
  return static_cast<Mode>(n);
}

const RecordTable FRAME{
    "struct Frame",
    field("name", &Frame::name),
    field("mode", &Frame::mode).if_absent(Mode::Fancy).read_with(read_mode),
    field("width", &Frame::width),
    field("level", &Frame::level).required(),
};

Result<Frame> read_text(const std::string& text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text;
  return read_record(*v, FRAME);
}

TEST(JsonRecordTest, ReadsObjectsAndArraysByTheTable) {
  struct Case {
    const char* text;
    Frame expected;
  };
  const Case cases[] = {
      // Missing keys: the default record's value, or the line's own (mode); unknown keys are ignored.
      {R"({"level": 3})", Frame{"frame", Mode::Fancy, std::nullopt, 3}},
      {R"({"level": 3, "mode": 0, "width": null, "extra": [1]})",
       Frame{"frame", Mode::Plain, std::nullopt, 3}},
      {R"({"name": "a", "width": -5, "level": 0, "mode": 1})", Frame{"a", Mode::Fancy, -5, 0}},
      // By position, in table order; fewer elements take the missing-key rule.
      {R"(["b", 0, 12, 9])", Frame{"b", Mode::Plain, 12, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(JsonRecordTest, TheFirstErrorEndsTheReadWithTheKey) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"name": "a"})", "missing field `level`"},
      {R"(["a", 0])", "missing field `level`"},
      {R"({"level": 1, "mode": 2})", "mode: invalid value: 2, expected 0 or 1"},
      {R"({"level": 1.5, "mode": 2})", "mode: invalid value: 2, expected 0 or 1"},
      {R"({"level": 1, "name": null})", "name: invalid type: null, expected a string"},
      {R"({"level": -1})", "level: "},
      {R"(["a", 0, null, 1, true])", "invalid length 5, expected struct Frame with 4 elements"},
      {R"("frame")", "invalid type: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_text(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().rfind(c.message, 0), 0u) << r.error().message();
  }
}

TEST(JsonRecordTest, WritesEveryFieldInTableOrderAndReadsItBack) {
  const Frame f{"x", Mode::Fancy, std::nullopt, 4};
  const Value v = write_record(f, FRAME);
  EXPECT_EQ(to_compact(v), R"({"name":"x","mode":1,"width":null,"level":4})");
  auto back = read_record(v, FRAME);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, f);
  EXPECT_EQ(FRAME.size(), 4u);
}

}  // namespace
}  // namespace vq::json
