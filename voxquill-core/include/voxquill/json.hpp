// The strict-but-forgiving JSON layer every stored record and command argument goes through.
//
// Parsing is strict: the text must be valid UTF-8, must not start with a byte-order mark and must hold
// exactly one JSON value with nothing but white space after it, nested at most MAX_DEPTH levels deep; what a
// repeated object key does is the caller's policy (later member wins, or an error). Parsing takes time linear
// in the text and needs no recursion; its error texts give the kind of error and its position, never the text
// read. Records are read with RecordReader, which accepts an object (unknown keys ignored, missing optional
// keys defaulted, missing required keys an error) or an array read by position, and checks value types
// strictly (700.0 is not an integer, null only where a field allows it).
//
// Writing uses nlohmann's ordered JSON so that records come out with their keys in the order they were added:
// pretty (two-space indent, no trailing newline) or compact. Single-precision numbers go through f32_value so
// that they are written as the shortest text that reads back to the same float (0.002, not 0.0020000000949).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "voxquill/result.hpp"

namespace vq::json {

using Value = nlohmann::ordered_json;

enum class DuplicateKeys { LaterWins, Error };

// The deepest nesting of arrays and objects a text may have; far beyond any record of ours.
inline constexpr size_t MAX_DEPTH = 256;

// Parses one whole JSON text (see the rules above).
Result<Value> parse(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::Error);

// Pretty form: two spaces per level, one member or element per line, "{}" / "[]" when empty, no newline at
// the end. Compact form: no white space at all. Whether arrays and objects in `v` nest more than `limit`
// levels deep (a scalar is level 0), found without recursion: for values that did not come through `parse`.
bool nested_deeper_than(const Value& v, size_t limit = MAX_DEPTH);

// Appends a member to an object without looking for an earlier one with the same key: for writers whose keys
// are already unique (the keys of a map), so that writing n members takes time linear in n.
void append_member(Value& object, std::string key, Value v);

std::string to_pretty(const Value& v);
std::string to_compact(const Value& v);

// A float as the JSON number whose shortest text reads back to the same float.
Value f32_value(float f);

// The JSON type of a value in the words error texts use ("null", "a boolean", "a string", ...).
std::string describe(const Value& v);

// Error text for a value of the wrong type: "invalid type: null, expected a boolean".
Error invalid_type(const Value& v, std::string_view expected);

// ---- scalar readers ---------------------------------------------------------------------------------

Result<bool> read_bool(const Value& v);
Result<std::string> read_string(const Value& v);
// Integers must be JSON integers (no fraction or exponent in the text) inside the type's range.
Result<uint8_t> read_u8(const Value& v);
Result<uint32_t> read_u32(const Value& v);
Result<uint64_t> read_u64(const Value& v);
Result<int32_t> read_i32(const Value& v);
Result<int64_t> read_i64(const Value& v);
// Any JSON number.
Result<float> read_f32(const Value& v);
Result<double> read_f64(const Value& v);

// ---- codecs -----------------------------------------------------------------------------------------

// Codec<T> knows how to read a T from a JSON value and write it back. Records specialise it next to their
// definition:
//   template <> struct vq::json::Codec<MyRecord> {
//     static Result<MyRecord> read(const Value& v);
//     static Value write(const MyRecord& r);
//   };
template <class T>
struct Codec;

template <class T>
Result<T> read(const Value& v) {
  return Codec<T>::read(v);
}
template <class T>
Value write(const T& t) {
  return Codec<T>::write(t);
}

template <>
struct Codec<bool> {
  static Result<bool> read(const Value& v) { return read_bool(v); }
  static Value write(bool b) { return Value(b); }
};
template <>
struct Codec<std::string> {
  static Result<std::string> read(const Value& v) { return read_string(v); }
  static Value write(const std::string& s) { return Value(s); }
};
template <>
struct Codec<uint8_t> {
  static Result<uint8_t> read(const Value& v) { return read_u8(v); }
  static Value write(uint8_t x) { return Value(x); }
};
template <>
struct Codec<uint32_t> {
  static Result<uint32_t> read(const Value& v) { return read_u32(v); }
  static Value write(uint32_t x) { return Value(x); }
};
template <>
struct Codec<uint64_t> {
  static Result<uint64_t> read(const Value& v) { return read_u64(v); }
  static Value write(uint64_t x) { return Value(x); }
};
template <>
struct Codec<int32_t> {
  static Result<int32_t> read(const Value& v) { return read_i32(v); }
  static Value write(int32_t x) { return Value(x); }
};
template <>
struct Codec<int64_t> {
  static Result<int64_t> read(const Value& v) { return read_i64(v); }
  static Value write(int64_t x) { return Value(x); }
};
template <>
struct Codec<float> {
  static Result<float> read(const Value& v) { return read_f32(v); }
  static Value write(float f) { return f32_value(f); }
};
template <>
struct Codec<double> {
  static Result<double> read(const Value& v) { return read_f64(v); }
  static Value write(double d) { return Value(d); }
};

// A nullable value: JSON null is nothing.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    auto r = Codec<T>::read(v);
    if (!r) return Unexpected(std::move(r).error());
    return std::optional<T>(std::move(*r));
  }
  static Value write(const std::optional<T>& o) { return o ? Codec<T>::write(*o) : Value(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Value& v) {
    if (!v.is_array()) return Unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
      auto r = Codec<T>::read(v[i]);
      if (!r) return Unexpected(std::move(r).error().context("element " + std::to_string(i)));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Value write(const std::vector<T>& xs) {
    Value a = Value::array();
    for (const auto& x : xs) a.push_back(Codec<T>::write(x));
    return a;
  }
};

namespace detail {
template <class M>
Result<M> read_map(const Value& v) {
  if (!v.is_object()) return Unexpected(invalid_type(v, "a map"));
  M out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto r = Codec<typename M::mapped_type>::read(it.value());
    if (!r) return Unexpected(std::move(r).error().context("key \"" + it.key() + "\""));
    out.insert_or_assign(it.key(), std::move(*r));
  }
  return out;
}
template <class M>
Value write_map(const M& m) {
  Value o = Value::object();
  for (const auto& [k, x] : m) append_member(o, k, Codec<typename M::mapped_type>::write(x));
  return o;
}
}  // namespace detail

template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(const Value& v) {
    return detail::read_map<std::map<std::string, T>>(v);
  }
  static Value write(const std::map<std::string, T>& m) { return detail::write_map(m); }
};
template <class T>
struct Codec<std::unordered_map<std::string, T>> {
  static Result<std::unordered_map<std::string, T>> read(const Value& v) {
    return detail::read_map<std::unordered_map<std::string, T>>(v);
  }
  static Value write(const std::unordered_map<std::string, T>& m) { return detail::write_map(m); }
};

// ---- enumerations -----------------------------------------------------------------------------------

template <class E>
using EnumTable = std::span<const std::pair<E, std::string_view>>;

// How an enumeration may appear besides its plain string name.
enum class EnumForm {
  NameOnly,         // only "name"
  NameOrUnitObject  // also {"name": null}: an object with exactly one member whose value is null
};

Result<size_t> read_enum_index(const Value& v, std::span<const std::string_view> names, EnumForm form);

template <class E, size_t N>
Result<E> read_enum(const Value& v, const std::array<std::pair<E, std::string_view>, N>& table,
                    EnumForm form = EnumForm::NameOnly) {
  std::array<std::string_view, N> names;
  for (size_t i = 0; i < N; ++i) names[i] = table[i].second;
  auto idx = read_enum_index(v, names, form);
  if (!idx) return Unexpected(std::move(idx).error());
  return table[*idx].first;
}

template <class E, size_t N>
std::string_view enum_name(E e, const std::array<std::pair<E, std::string_view>, N>& table) {
  for (const auto& [value, name] : table) {
    if (value == e) return name;
  }
  return {};
}

template <class E, size_t N>
std::optional<E> enum_from_name(std::string_view name,
                                const std::array<std::pair<E, std::string_view>, N>& table) {
  for (const auto& [value, n] : table) {
    if (n == name) return value;
  }
  return std::nullopt;
}

// ---- records ----------------------------------------------------------------------------------------

// Reads the fields of one record from a JSON object or, where allowed, from an array read by position. Fields
// are read in their written order: in array form the n-th field read is the n-th element. Call finish() after
// the last field: an array with more elements than fields is an error.
class RecordReader {
 public:
  enum class Forms { ObjectOnly, ObjectOrArray };

  // `what` names the record in error texts ("struct UserSettings").
  static Result<RecordReader> open(const Value& v, std::string_view what, Forms forms = Forms::ObjectOrArray);

  // The raw value of the next field; nothing when it is absent (missing key, or array too short).
  const Value* next(std::string_view key);

  // A field that must be present: "missing field `key`" otherwise.
  template <class T>
  Result<T> required(std::string_view key) {
    const Value* v = next(key);
    if (!v) return fail(missing_field(key));
    return field<T>(key, *v);
  }

  // A field that takes `if_absent` when missing. Null is only accepted when T itself is nullable.
  template <class T>
  Result<T> optional(std::string_view key, T if_absent) {
    const Value* v = next(key);
    if (!v) return if_absent;
    return field<T>(key, *v);
  }

  // A field read with a custom reader (enumerations, nested records with special rules).
  template <class F>
  auto custom(std::string_view key, F&& reader) -> decltype(reader(std::declval<const Value&>())) {
    const Value* v = next(key);
    if (!v) return fail(missing_field(key));
    auto r = reader(*v);
    if (!r) r.error().context(std::string(key));
    return r;
  }

  bool is_array() const { return array_; }
  Result<void> finish() const;

  static std::string missing_field(std::string_view key);

 private:
  template <class T>
  Result<T> field(std::string_view key, const Value& v) {
    auto r = Codec<T>::read(v);
    if (!r) r.error().context(std::string(key));
    return r;
  }

  const Value* v_ = nullptr;
  bool array_ = false;
  size_t position_ = 0;
  std::string what_;
};

}  // namespace vq::json
