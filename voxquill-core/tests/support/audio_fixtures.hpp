// Synthetic audio for the signal tests: constant blocks, square waves whose RMS is their amplitude, zeros,
// and concatenation. Exact, reproducible values, no randomness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace audio_fixtures {

// n samples alternating +amplitude, -amplitude (the RMS of any even-length stretch is the amplitude).
inline std::vector<float> square(size_t n, float amplitude) {
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return out;
}

inline std::vector<int16_t> square_i16(size_t n, int16_t amplitude) {
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = (i % 2 == 0) ? amplitude : static_cast<int16_t>(-amplitude);
  return out;
}

inline std::vector<float> zeros(size_t n) { return std::vector<float>(n, 0.0f); }

template <typename T>
std::vector<T> constant(size_t n, T value) {
  return std::vector<T>(n, value);
}

template <typename T>
std::vector<T> concat(std::initializer_list<std::vector<T>> parts) {
  std::vector<T> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Overwrites samples [at, at + part.size()) of `target` with `part`.
template <typename T>
void overwrite(std::vector<T>& target, size_t at, const std::vector<T>& part) {
  for (size_t i = 0; i < part.size(); ++i) target[at + i] = part[i];
}

}  // namespace audio_fixtures
