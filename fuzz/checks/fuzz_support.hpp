// Shared pieces of the fuzz checks. Each check is a plain function `check_<x>(data, size)` that feeds the
// bytes to text-core entry points and verifies what their results promise. The same functions run under
// libFuzzer (clang build) and over the checked-in corpus in a unit test (any build).
//
// An input is cut into fields at 0xFF bytes: 0xFF never occurs in UTF-8, so every field can still hold any
// valid text (NUL included), and malformed bytes other than 0xFF still reach the code under test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_support {

// Called when an invariant breaks. The default prints "invariant broken at file:line: message" to stderr
// and aborts (libFuzzer then keeps the input); the corpus replay installs one that throws.
using FailureHandler = std::function<void(const char* file, int line, const std::string& message)>;
void set_failure_handler(FailureHandler handler);
[[noreturn]] void fail(const char* file, int line, const std::string& message);

// Printable form of a text for failure messages: valid UTF-8 as it is, other bytes as \xNN, and cut to
// 300 bytes.
std::string show(std::string_view text);

// Reads an input field by field.
class Fields {
 public:
  Fields(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  // The bytes up to the next 0xFF (or the end); empty once everything is read.
  std::string_view text();
  // The next field's first byte, 0 when there is none (the rest of that field is dropped).
  uint8_t byte();
  // Everything not read yet.
  std::string_view rest() const { return rest_; }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Bytes read as little-endian 16-bit samples (a trailing odd byte is dropped), and as floats in [-1, 1).
std::vector<int16_t> as_i16(std::string_view bytes);
std::vector<float> as_unit_floats(std::string_view bytes);

// Text helpers for stating invariants.
bool valid(std::string_view text);
// The text without any Unicode White_Space character.
std::string without_white_space(std::string_view text);
// The text without U+0020.
std::string without_spaces(std::string_view text);
// True when every listed text is valid UTF-8 (invariants about valid output apply only then).
bool all_valid(std::initializer_list<std::string_view> texts);
// True when the characters of `part` occur in `whole` in the same order (malformed bytes read as U+FFFD).
bool is_subsequence(std::u32string_view part, std::u32string_view whole);

}  // namespace fuzz_support

// Checks a condition; the message is built only when it fails.
#define FUZZ_EXPECT(cond, msg)                                                              \
  do {                                                                                      \
    if (!(cond)) ::fuzz_support::fail(__FILE__, __LINE__, std::string(#cond ": ") + (msg)); \
  } while (0)
