#include "voxquill/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "voxquill/unicode.hpp"

namespace vq::json {
namespace {

// Builds an ordered JSON tree, applying the duplicate-key policy as members arrive.
class TreeBuilder : public nlohmann::json_sax<Value> {
 public:
  explicit TreeBuilder(DuplicateKeys duplicates) : duplicates_(duplicates) {}

  bool null() override { return put(Value(nullptr)); }
  bool boolean(bool b) override { return put(Value(b)); }
  bool number_integer(number_integer_t n) override { return put(Value(n)); }
  bool number_unsigned(number_unsigned_t n) override { return put(Value(n)); }
  bool number_float(number_float_t d, const string_t&) override { return put(Value(d)); }
  bool string(string_t& s) override { return put(Value(std::move(s))); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(Value::object()); }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }

  bool key(string_t& k) override {
    Value& obj = *stack_.back();
    if (obj.contains(k)) {
      if (duplicates_ == DuplicateKeys::Error) {
        error_ = "duplicate field `" + k + "`";
        return false;
      }
      obj.erase(k);  // the later member replaces the earlier one
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error_.empty()) {
      error_ = ex.what();
      // nlohmann's texts start with "[json.exception.parse_error.101] "; keep the readable part.
      if (auto p = error_.find("] "); p != std::string::npos) error_ = error_.substr(p + 2);
      error_ += " (byte " + std::to_string(position) + ")";
    }
    return false;
  }

  Value take() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
    } else {
      top[key_] = std::move(v);
    }
    return true;
  }

  bool open(Value container) {
    if (stack_.empty()) {
      root_ = std::move(container);
      stack_.push_back(&root_);
      return true;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(container));
      stack_.push_back(&top.back());
    } else {
      top[key_] = std::move(container);
      stack_.push_back(&top[key_]);
    }
    return true;
  }

  DuplicateKeys duplicates_;
  Value root_;
  std::vector<Value*> stack_;
  std::string key_;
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
  TreeBuilder builder(duplicates);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail(ex.what());
  }
  if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return builder.take();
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
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case nlohmann::json::value_t::string: return "string " + v.dump();
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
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
      if (n < 0) return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + std::string(expected));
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
    return fail("unknown variant `" + name + "`, expected " + expected());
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

std::string RecordReader::missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

}  // namespace vq::json
