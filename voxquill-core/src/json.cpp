#include "voxquill/json.hpp"

#include "voxquill/quoted.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "voxquill/ascii_text.hpp"
#include "voxquill/unicode.hpp"

namespace vq::json {
namespace {

using Members = Value::object_t::Container;

// Objects up to this size find a repeated key by scanning; larger ones keep a hash index of their keys.
constexpr size_t SCAN_LIMIT = 16;

// "line L, column C" of a byte offset, counted the way the parser's own messages count.
std::string position_of(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The byte where the n-th object key (from 1) or the first bracket opening level `depth` starts, in text the
// parser accepted up to there.
size_t find_in_text(std::string_view text, size_t nth_key, size_t depth) {
  size_t keys = 0, level = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      if (++level == depth) return i;
    } else if (c == ']' || c == '}') {
      --level;
    } else if (c == '"') {
      const size_t start = i;
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      size_t after = i + 1;
      while (after < text.size() &&
             (text[after] == ' ' || text[after] == '\t' || text[after] == '\n' || text[after] == '\r')) {
        ++after;
      }
      if (after < text.size() && text[after] == ':' && ++keys == nth_key) return start;
    }
  }
  return text.size();
}

// Builds an ordered JSON tree without recursion, applying the nesting limit and the duplicate-key policy as
// members arrive. Each open container is a frame that owns its value until it closes; members are appended,
// and repeated keys are found by a scan of small objects or a hash index of large ones, so an object of n
// members is read in time linear in n.
class TreeBuilder : public nlohmann::json_sax<Value> {
 public:
  TreeBuilder(std::string_view text, DuplicateKeys duplicates) : text_(text), duplicates_(duplicates) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t n) override { return put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return put(Value(n)); }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    ++keys_seen_;
    Frame& f = frames_.back();
    Members& members = f.value.get_ref<Value::object_t&>();
    std::optional<size_t> earlier;
    if (members.size() < SCAN_LIMIT) {
      for (size_t i = members.size(); i-- > 0;) {
        if (members[i].first == k) {
          earlier = i;
          break;
        }
      }
    } else {
      if (f.index.empty()) {
        f.index.reserve(members.size() * 2);
        for (size_t i = 0; i < members.size(); ++i) f.index.insert_or_assign(members[i].first, i);
      }
      if (auto it = f.index.find(k); it != f.index.end()) earlier = it->second;
      f.index.insert_or_assign(k, members.size());
    }
    if (earlier) {
      if (duplicates_ == DuplicateKeys::Error) {
        error_ = (vq::plain_name(k) ? "duplicate field `" + k + "`" : std::string("duplicate key")) + " at " +
                 position_of(text_, find_in_text(text_, keys_seen_, 0));
        return false;
      }
      f.replaced.push_back(*earlier);  // the later member replaces the earlier one
    }
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token,
                   const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      // nlohmann's texts start with "[json.exception.parse_error.101] " and may quote the text last read:
      // keep the kind and the position, never the content.
      error_ = ex.what();
      if (auto p = error_.find("] "); p != std::string::npos) error_ = error_.substr(p + 2);
      const std::string quoted = "; last read: '" + last_token + "'";
      if (auto p = error_.find(quoted); p != std::string::npos) {
        error_.erase(p, quoted.size());
      } else if (auto q = error_.find("; last read"); q != std::string::npos) {
        error_.erase(q);
      }
      error_ += " (byte " + std::to_string(position) + ")";
    }
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  struct Frame {
    Value value;
    std::string key;                                // the key of the member whose value comes next
    std::unordered_map<std::string, size_t> index;  // key -> member, once the object outgrew a scan
    std::vector<size_t> replaced;                   // members a later one with the same key replaced
  };

  bool put(Value v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& f = frames_.back();
    if (f.value.is_array()) {
      f.value.get_ref<Value::array_t&>().push_back(std::move(v));
    } else {
      f.value.get_ref<Value::object_t&>().Members::emplace_back(std::move(f.key), std::move(v));
    }
    return true;
  }

  bool open(Value container) {
    if (frames_.size() >= MAX_DEPTH) {
      error_ = "nested deeper than " + std::to_string(MAX_DEPTH) + " levels at " +
               position_of(text_, find_in_text(text_, 0, MAX_DEPTH + 1));
      return false;
    }
    frames_.push_back(Frame{std::move(container), {}, {}, {}});
    return true;
  }

  bool close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (!f.replaced.empty()) {
      // Drop the replaced members once, keeping the order of the rest.
      Members& members = f.value.get_ref<Value::object_t&>();
      std::vector<bool> gone(members.size(), false);
      for (size_t i : f.replaced) gone[i] = true;
      Value kept = Value::object();
      Members& out = kept.get_ref<Value::object_t&>();
      out.reserve(members.size() - f.replaced.size());
      for (size_t i = 0; i < members.size(); ++i) {
        if (!gone[i]) out.emplace_back(members[i].first, std::move(members[i].second));
      }
      f.value = std::move(kept);
    }
    return put(std::move(f.value));
  }

  std::string_view text_;
  DuplicateKeys duplicates_;
  Value root_;
  std::vector<Frame> frames_;
  size_t keys_seen_ = 0;
  std::string error_;
};

std::string dump(const Value& v, int indent) {
  return v.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace);
}

}  // namespace

Result<Value> parse(std::string_view text, DuplicateKeys duplicates) {
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return fail("expected value at line 1 column 1 (byte-order mark)");
  }
  if (!unicode::is_valid_utf8(text)) return fail("invalid UTF-8");
  TreeBuilder builder(text, duplicates);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
    // The library's texts may quote the input; the kind is all an error line may carry.
    return fail("invalid JSON");
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
}

bool nested_deeper_than(const Value& v, size_t limit) {
  std::vector<std::pair<const Value*, size_t>> todo{{&v, 1}};
  while (!todo.empty()) {
    auto [x, depth] = todo.back();
    todo.pop_back();
    if (!x->is_structured()) continue;
    if (depth > limit) return true;
    for (const auto& child : *x) todo.emplace_back(&child, depth + 1);
  }
  return false;
}

void append_member(Value& object, std::string key, Value v) {
  object.get_ref<Value::object_t&>().Members::emplace_back(std::move(key), std::move(v));
}

std::string to_pretty(const Value& v) { return dump(v, 2); }
std::string to_compact(const Value& v) { return dump(v, -1); }

Value f32_value(float f) {
  if (!std::isfinite(f)) return Value(nullptr);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  *res.ptr = '\0';
  return Value(std::strtod(buf, nullptr));
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      if (text.size() <= QUOTED_CHARS) return "string " + v.dump();
      return "string " + dump(Value(quoted_prefix(text)), -1);
    }
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

Result<bool> read_bool(const Value& v) {
  if (!v.is_boolean()) return Unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return Unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

namespace {
template <class T>
Result<T> read_integer(const Value& v, std::string_view expected) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
    }
    return static_cast<T>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (n < 0)
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
      if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
      }
    } else {
      if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
          n > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
      }
    }
    return static_cast<T>(n);
  }
  return Unexpected(invalid_type(v, expected));
}
}  // namespace

Result<uint8_t> read_u8(const Value& v) { return read_integer<uint8_t>(v, "u8"); }
Result<uint32_t> read_u32(const Value& v) { return read_integer<uint32_t>(v, "u32"); }
Result<uint64_t> read_u64(const Value& v) { return read_integer<uint64_t>(v, "u64"); }
Result<int32_t> read_i32(const Value& v) { return read_integer<int32_t>(v, "i32"); }
Result<int64_t> read_i64(const Value& v) { return read_integer<int64_t>(v, "i64"); }

Result<double> read_f64(const Value& v) {
  if (!v.is_number()) return Unexpected(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<float> read_f32(const Value& v) {
  if (!v.is_number()) return Unexpected(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

Result<size_t> read_enum_index(const Value& v, std::span<const std::string_view> names, EnumForm form) {
  auto expected = [&] {
    std::string s = "one of ";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) s += ", ";
      s += "`" + std::string(names[i]) + "`";
    }
    return s;
  };
  auto lookup = [&](const std::string& name) -> Result<size_t> {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return fail("unknown variant `" + quoted_prefix(name) + "`, expected " + expected());
  };
  if (v.is_string()) return lookup(v.get<std::string>());
  if (form == EnumForm::NameOrUnitObject && v.is_object()) {
    if (v.size() != 1) return fail("invalid value: map, expected map with a single key");
    auto it = v.begin();
    auto idx = lookup(it.key());
    if (!idx) return idx;
    if (!it.value().is_null()) return Unexpected(invalid_type(it.value(), "unit variant"));
    return idx;
  }
  return Unexpected(invalid_type(v, "an enumeration name"));
}

Result<RecordReader> RecordReader::open(const Value& v, std::string_view what, Forms forms) {
  RecordReader r;
  r.v_ = &v;
  r.what_ = std::string(what);
  if (v.is_object()) return r;
  if (v.is_array() && forms == Forms::ObjectOrArray) {
    r.array_ = true;
    return r;
  }
  return Unexpected(invalid_type(v, r.what_));
}

const Value* RecordReader::next(std::string_view key) {
  if (array_) {
    const size_t i = position_++;
    return i < v_->size() ? &(*v_)[i] : nullptr;
  }
  ++position_;
  auto it = v_->find(key);
  return it == v_->end() ? nullptr : &*it;
}

Result<void> RecordReader::finish() const {
  if (array_ && v_->size() > position_) {
    return fail("invalid length " + std::to_string(v_->size()) + ", expected " + what_ + " with " +
                std::to_string(position_) + " elements");
  }
  return {};
}

std::string RecordReader::missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

}  // namespace vq::json
