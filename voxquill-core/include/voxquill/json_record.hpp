// Table-driven codecs for JSON records: one line per field (its key, the member it fills, what a missing key
// means, and optionally a reader of its own), read and written in table order.
//
//   const vq::json::RecordTable FRAME{
//       "struct Frame",
//       vq::json::field("x", &Frame::x),                                // missing: the default record's x
//       vq::json::field("mode", &Frame::mode).if_absent(Mode::Custom),  // missing: a value of its own
//       vq::json::field("scale", &Frame::scale).required().read_with(read_finite_f32),
//   };
//   Result<Frame> f = vq::json::read_record(v, FRAME);
//   Value out = vq::json::write_record(*f, FRAME);
//
// Reading goes through RecordReader and keeps its rules: an object (keys matched exactly, unknown keys
// ignored) or an array read by position; the first error ends the read with the field's key as context
// ("silenceMs: invalid type: ..."), a missing required key is "missing field `key`", and an array with more
// elements than the table has fields is an error. A field that is missing and not required keeps the value
// of a value-initialised record unless `if_absent` gives it another. Fields are read and written with
// Codec<Member> unless the line names a reader. Writing puts every field in table order.
//
// Thread rules: tables are immutable values; reading and writing are pure functions, from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace vq::json {

template <class R, class M>
class Field {
 public:
  using Reader = Result<M> (*)(const Value&);

  constexpr Field(std::string_view key, M R::*member) : key_(key), member_(member) {}

  // A missing key is an error.
  constexpr Field required() const {
    Field f = *this;
    f.required_ = true;
    return f;
  }
  // A missing key gives this value instead of the default record's.
  constexpr Field if_absent(M value) const {
    Field f = *this;
    f.if_absent_ = std::move(value);
    return f;
  }
  constexpr Field read_with(Reader reader) const {
    Field f = *this;
    f.reader_ = reader;
    return f;
  }

  std::string_view key() const { return key_; }

  // Reads the next field from `reader` into `out`.
  Result<void> read(RecordReader& reader, R& out) const {
    const Value* v = reader.next(key_);
    if (v == nullptr) {
      if (required_) return fail(RecordReader::missing_field(key_));
      if (if_absent_) out.*member_ = *if_absent_;
      return {};
    }
    Result<M> r = decode(*v);
    if (!r) return Unexpected(std::move(r).error().context(std::string(key_)));
    out.*member_ = std::move(*r);
    return {};
  }

  // Appends the field to the object `out`.
  void write(const R& in, Value& out) const { append_member(out, std::string(key_), encode(in.*member_)); }

 private:
  // A member type whose codec cannot read must have a reader on its line; every member type has a codec that
  // writes.
  Result<M> decode(const Value& v) const {
    if constexpr (requires { Codec<M>::read(v); }) {
      if (!reader_) return Codec<M>::read(v);
    }
    return reader_(v);
  }
  Value encode(const M& m) const { return Codec<M>::write(m); }

  std::string_view key_;
  M R::*member_;
  bool required_ = false;
  std::optional<M> if_absent_;
  Reader reader_ = nullptr;
};

// The line of one field; the record type and the member type come from the member pointer.
template <class R, class M>
constexpr Field<R, M> field(std::string_view key, M R::*member) {
  return Field<R, M>(key, member);
}

// A record's table: its name in error texts and its fields in their written order.
template <class R, class... M>
class RecordTable {
 public:
  constexpr RecordTable(std::string_view what, Field<R, M>... fields) : what_(what), fields_(fields...) {}

  // The record's name in error texts ("struct GeneralSettings").
  std::string_view what() const { return what_; }
  const std::tuple<Field<R, M>...>& fields() const { return fields_; }
  static constexpr size_t size() { return sizeof...(M); }

 private:
  std::string_view what_;
  std::tuple<Field<R, M>...> fields_;
};

// The record from an object or an array by position; never a partial record.
template <class R, class... M>
Result<R> read_record(const Value& v, const RecordTable<R, M...>& table) {
  VQ_TRY(reader, RecordReader::open(v, table.what()));
  R out{};
  Result<void> status;
  std::apply([&](const auto&... f) { (void)((status = f.read(reader, out)).has_value() && ...); },
             table.fields());
  if (!status) return Unexpected(std::move(status).error());
  VQ_TRY_VOID(reader.finish());
  return out;
}

// The record as an object with every field of the table, in table order.
template <class R, class... M>
Value write_record(const R& r, const RecordTable<R, M...>& table) {
  Value out = Value::object();
  std::apply([&](const auto&... f) { (f.write(r, out), ...); }, table.fields());
  return out;
}

}  // namespace vq::json
