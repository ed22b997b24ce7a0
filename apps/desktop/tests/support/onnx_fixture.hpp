// Writing ONNX model files by hand for tests and benchmarks: the few protobuf wire-format pieces a model
// file's top level needs (a length-delimited field, a metadata entry), and a model file damaged as a test of
// the checks before a load wants it. Header-only.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

inline std::string proto_varint(uint64_t v) {
  std::string out;
  do {
    const uint8_t b = v & 0x7f;
    v >>= 7;
    out += static_cast<char>(v ? b | 0x80 : b);
  } while (v);
  return out;
}

// A length-delimited field.
inline std::string proto_field(uint64_t number, const std::string& bytes) {
  return proto_varint(number << 3 | 2) + proto_varint(bytes.size()) + bytes;
}

// One ModelProto metadata_props entry.
inline std::string onnx_metadata_entry(const std::string& key, const std::string& value) {
  return proto_field(14, proto_field(1, key) + proto_field(2, value));
}

// A model file's bytes damaged: with a `key`, a metadata entry setting it to `value` appended (the last value
// wins); without, the bytes replaced by `value`, or cut in half when `value` is empty too.
inline std::string damaged_model_bytes(std::string bytes, const std::string& key, const std::string& value) {
  if (!key.empty()) return bytes + onnx_metadata_entry(key, value);
  if (value.empty()) return bytes.substr(0, bytes.size() / 2);
  return value;
}

}  // namespace testing_support
