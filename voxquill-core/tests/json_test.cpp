#include "voxquill/json.hpp"
#include "voxquill/quoted.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <map>

namespace vq::json {
namespace {

TEST(JsonParseTest, RejectsWhatIsNotExactlyOneValue) {
  const char* bad[] = {"", "   ", "{} x", "{\"a\":1}{}", "\xEF\xBB\xBF{}", "{\"a\":\"\xFF\"}", "[1,]", "nul"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse(text));
  }
  EXPECT_TRUE(parse(" \n{\"a\": [1, 2]}\t\n"));
  EXPECT_TRUE(parse("null")->is_null());
}

TEST(JsonParseTest, DuplicateKeyPolicy) {
  const char* text = R"({"a": 1, "b": {"x": true}, "a": 2})";
  auto later = parse(text, DuplicateKeys::LaterWins);
  ASSERT_TRUE(later);
  EXPECT_EQ((*later)["a"], 2);
  auto strict = parse(text, DuplicateKeys::Error);
  ASSERT_FALSE(strict);
  EXPECT_NE(strict.error().message().find("duplicate field `a`"), std::string::npos);
  // The same key in different objects is no duplicate.
  EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])", DuplicateKeys::Error));
}

std::string nested(size_t levels, char open = '[') {
  const char close = open == '[' ? ']' : '}';
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += open == '[' ? "[" : "{\"k\":";
  out += open == '[' ? "" : "1";
  return out + std::string(levels, close);
}

TEST(JsonParseTest, NestingIsLimitedWithoutRecursion) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(MAX_DEPTH), true},
      {nested(MAX_DEPTH, '{'), true},
      {nested(MAX_DEPTH + 1), false},
      {nested(MAX_DEPTH + 1, '{'), false},
      {nested(1'000'000), false},
      {"[1, " + nested(1'000'000) + "]", false},
      {"{\"a\": 1, \"z\": " + nested(MAX_DEPTH + 5, '{') + "}", false},
      {"[\"" + std::string(1000, '[') + "\"]", true},  // brackets inside a string are text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto v = parse(c.text, DuplicateKeys::LaterWins);
    ASSERT_EQ(v.has_value(), c.ok) << (v ? "" : v.error().message());
    if (!c.ok) {
      EXPECT_NE(v.error().message().find("nested deeper than 256 levels at line 1, column "),
                std::string::npos)
          << v.error().message();
    } else {
      EXPECT_FALSE(nested_deeper_than(*v));
      const Value copy = *v;  // what parse gives can be copied and compared
      EXPECT_EQ(copy, *v);
    }
  }
  const std::string where = parse("[\n" + nested(MAX_DEPTH) + "]").error().message();
  EXPECT_NE(where.find("at line 2, column 256"), std::string::npos) << where;
}

TEST(JsonParseTest, NestedDeeperThanCountsContainerLevels) {
  EXPECT_FALSE(nested_deeper_than(Value(1), 0));
  EXPECT_FALSE(nested_deeper_than(*parse("[]"), 1));
  EXPECT_TRUE(nested_deeper_than(*parse("[]"), 0));
  EXPECT_TRUE(nested_deeper_than(*parse("[1, {\"a\": [[]]}]"), 3));
  EXPECT_FALSE(nested_deeper_than(*parse("[1, {\"a\": [[]]}]"), 4));
  // A tree built in memory rather than parsed, far deeper than the stack would allow a recursive walk.
  Value deep = Value::array();
  for (int i = 0; i < 200'000; ++i) {
    Value outer = Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_TRUE(nested_deeper_than(deep));
}

TEST(JsonParseTest, ManyKeysKeepTheirOrderAndTheDuplicatePolicy) {
  constexpr int KEYS = 50'000;
  std::string text = "{";
  for (int i = 0; i < KEYS; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  auto distinct = parse(text + "}", DuplicateKeys::Error);
  ASSERT_TRUE(distinct);
  ASSERT_EQ(distinct->size(), static_cast<size_t>(KEYS));
  int i = 0;
  for (auto it = distinct->begin(); it != distinct->end(); ++it, ++i) {
    ASSERT_EQ(it.key(), "k" + std::to_string(i));
    ASSERT_EQ(it.value(), i);
  }
  // A repeat of an early key at the end: found in a large object, and the later member moves to the end.
  const std::string repeated = text + ",\"k3\":\"last\"}";
  auto strict = parse(repeated, DuplicateKeys::Error);
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().message(),
            "duplicate field `k3` at line 1, column " + std::to_string(repeated.rfind("\"k3\"") + 1));
  auto later = parse(repeated, DuplicateKeys::LaterWins);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->size(), static_cast<size_t>(KEYS));
  EXPECT_EQ((*later)["k3"], "last");
  EXPECT_EQ(std::prev(later->end()).key(), "k3");
  EXPECT_EQ(std::next(later->begin(), 3).key(), "k4");
  // Repeats in small objects, many times over.
  auto small = parse(R"({"a":1,"b":2,"a":3,"a":4,"c":5,"b":6})", DuplicateKeys::LaterWins);
  ASSERT_TRUE(small);
  EXPECT_EQ(to_compact(*small), R"({"a":4,"c":5,"b":6})");
  // Writing a map appends its keys in order.
  std::map<std::string, int> m;
  for (int k = 0; k < KEYS; ++k) m["m" + std::to_string(100000 + k)] = k;
  const Value w = write(m);
  ASSERT_EQ(w.size(), static_cast<size_t>(KEYS));
  EXPECT_EQ(w.begin().key(), "m100000");
  using IntMap = std::map<std::string, int>;
  EXPECT_EQ(read<IntMap>(w).value(), m);
}

TEST(JsonParseTest, ErrorsGiveTheKindAndPlaceButNotTheText) {
  struct Case {
    std::string text;
    const char* kind;
  } cases[] = {
      {R"(["secret words" x])", "syntax error while parsing array"},
      {R"({"k": secretword})", "invalid literal"},
      {R"(["secret words)", "missing closing quote"},
      {"[\"secret words\x01\"]", "control character"},
      {R"({"secret words": 1, "secret words": 2})", "duplicate key at line 1, column 21"},
      {R"([1, 2, -secret])", "invalid number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = parse(c.text, DuplicateKeys::Error);
    ASSERT_FALSE(v);
    const std::string msg = v.error().message();
    EXPECT_NE(msg.find(c.kind), std::string::npos) << msg;
    EXPECT_NE(msg.find("line 1, column "), std::string::npos) << msg;
    EXPECT_EQ(msg.find("secret"), std::string::npos) << msg;
  }
}

TEST(JsonScalarTest, IntegersAreCheckedByLexemeAndRange) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"700", true}, {"0", true},           {"4294967295", true}, {"700.0", false}, {"7e2", false},
               {"-1", false}, {"4294967296", false}, {"\"7\"", false},     {"null", false},  {"true", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_u32(*parse(c.text)).has_value(), c.ok);
  }
  EXPECT_EQ(*read_u8(*parse("255")), 255);
  EXPECT_EQ(read_u8(*parse("300")).error().message(), "invalid value: integer `300`, expected u8");
  EXPECT_FALSE(read_u8(*parse("-1")));
  EXPECT_EQ(*read_i64(*parse("-5")), -5);
  EXPECT_FALSE(read_i32(*parse("2147483648")));
  EXPECT_EQ(*read_f32(*parse("1")), 1.0f);
  EXPECT_EQ(read_bool(*parse("null")).error().message(), "invalid type: null, expected a boolean");
}

TEST(JsonWriteTest, PrettyAndCompactForms) {
  Value v = Value::object();
  v["b"] = 1;
  v["a"] = Value::array();
  v["c"] = Value::object();
  v["t"] = f32_value(0.002f);
  v["s"] = "引号\"\\\n\x01";
  v["n"] = Value::array({1, 2});
  EXPECT_EQ(
      to_pretty(v),
      "{\n  \"b\": 1,\n  \"a\": [],\n  \"c\": {},\n  \"t\": 0.002,\n  \"s\": \"引号\\\"\\\\\\n\\u0001\",\n"
      "  \"n\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(to_compact(v), R"({"b":1,"a":[],"c":{},"t":0.002,"s":"引号\"\\\n\u0001","n":[1,2]})");
  EXPECT_EQ(to_compact(f32_value(1.0f)), "1.0");
  EXPECT_EQ(to_compact(f32_value(0.1f)), "0.1");
  EXPECT_EQ(to_compact(Value(std::nan(""))), "null");
  // Reading the written float back gives the same single-precision value.
  EXPECT_EQ(*read_f32(*parse(to_compact(f32_value(0.3f)))), 0.3f);
}

enum class Color { Red, DarkBlue };
constexpr std::array<std::pair<Color, std::string_view>, 2> COLORS{
    {{Color::Red, "red"}, {Color::DarkBlue, "darkblue"}}};

TEST(JsonEnumTest, NameAndUnitObjectForms) {
  EXPECT_EQ(*read_enum(*parse("\"red\""), COLORS), Color::Red);
  EXPECT_FALSE(read_enum(*parse("\"Red\""), COLORS));
  EXPECT_FALSE(read_enum(*parse("{\"red\": null}"), COLORS));  // not allowed in NameOnly
  EXPECT_EQ(*read_enum(*parse("{\"darkblue\": null}"), COLORS, EnumForm::NameOrUnitObject), Color::DarkBlue);
  for (const char* bad : {"{}", "{\"red\":null,\"darkblue\":null}", "{\"red\":1}", "{\"pink\":null}", "3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(read_enum(*parse(bad), COLORS, EnumForm::NameOrUnitObject));
  }
  EXPECT_EQ(enum_name(Color::DarkBlue, COLORS), "darkblue");
}

struct Point {
  uint32_t x = 0;
  bool visible = true;
  std::optional<std::string> label;
  bool operator==(const Point&) const = default;
};

}  // namespace

template <>
struct Codec<Point> {
  static Result<Point> read(const Value& v) {
    VQ_TRY(r, RecordReader::open(v, "struct Point"));
    Point p;
    VQ_TRY(x, r.required<uint32_t>("x"));
    VQ_TRY(visible, r.optional<bool>("visible", true));
    VQ_TRY(label, r.optional<std::optional<std::string>>("label", std::nullopt));
    VQ_TRY_VOID(r.finish());
    p.x = x;
    p.visible = visible;
    p.label = label;
    return p;
  }
  static Value write(const Point& p) {
    Value v = Value::object();
    v["x"] = p.x;
    v["visible"] = p.visible;
    v["label"] = json::write(p.label);
    return v;
  }
};

namespace {

TEST(JsonRecordTest, ObjectAndPositionalForms) {
  struct Case {
    const char* text;
    std::optional<Point> expect;
    const char* error;
  } cases[] = {
      {R"({"x": 3, "extra": [1]})", Point{3, true, {}}, nullptr},
      {R"({"x": 3, "visible": false, "label": "a"})", Point{3, false, "a"}, nullptr},
      {R"({"visible": false})", std::nullopt, "missing field `x`"},
      {R"({"x": 3, "visible": null})", std::nullopt, "visible: invalid type: null, expected a boolean"},
      {R"([4])", Point{4, true, {}}, nullptr},
      {R"([4, false, null])", Point{4, false, {}}, nullptr},
      {R"([])", std::nullopt, "missing field `x`"},
      {R"([4, false, null, 1])", std::nullopt, "invalid length 4, expected struct Point with 3 elements"},
      {R"("x")", std::nullopt, "invalid type: string \"x\", expected struct Point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read<Point>(*parse(c.text));
    if (c.expect) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.expect);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(JsonRecordTest, ErrorsQuoteAShortPrefixOfALongValue) {
  const std::string cut = std::string(63, 'a') + "\xE5\xAD\x97";  // 64 characters, the last one CJK
  struct Case {
    const char* what;
    std::string text;
    std::string quoted;
  } cases[] = {
      {"short", "abc", "abc"},
      {"64 characters", cut, cut},
      {"a megabyte", cut + std::string(1 << 20, 'b'), cut + "…"},
      {"65 characters", cut + "b", cut + "…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(vq::quoted_prefix(c.text), c.quoted);
    auto as_point = read<Point>(Value(c.text));
    ASSERT_FALSE(as_point);
    EXPECT_EQ(as_point.error().message(), "invalid type: string \"" + c.quoted + "\", expected struct Point");
    const std::string_view names[] = {"one", "two"};
    auto as_enum = read_enum_index(Value(c.text), names, EnumForm::NameOnly);
    ASSERT_FALSE(as_enum);
    EXPECT_EQ(as_enum.error().message(), "unknown variant `" + c.quoted + "`, expected one of `one`, `two`");
  }
}

TEST(JsonRecordTest, ListsFailAsAWholeAndRoundTrip) {
  auto bad = read<std::vector<Point>>(*parse(R"([{"x":1},{"visible":true}])"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "element 1: missing field `x`");
  std::vector<Point> pts{{1, false, "p"}, {2, true, {}}};
  EXPECT_EQ(*read<std::vector<Point>>(*parse(to_pretty(write(pts)))), pts);
  std::map<std::string, uint64_t> m{{"b", 2}, {"a", 18446744073709551615ull}};
  EXPECT_EQ((*read<std::map<std::string, uint64_t>>(*parse(to_compact(write(m))))), m);
}

}  // namespace
}  // namespace vq::json
