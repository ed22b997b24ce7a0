#include "platform/playback_level.hpp"

#include <algorithm>
#include <cmath>

namespace platform {

void BlockRms::add_square(double square) {
  sum_ += square;
  if (++count_ < block_) return;
  peak_ = std::max(peak_, static_cast<float>(std::sqrt(sum_ / static_cast<double>(count_))));
  whole_ = true;
  sum_ = 0.0;
  count_ = 0;
}

void BlockRms::add(std::span<const float> samples) {
  for (float s : samples) add_square(static_cast<double>(s) * s);
}

void BlockRms::add_silence(size_t count) {
  for (size_t i = 0; i < count; ++i) add_square(0.0);
}

float BlockRms::peak() const {
  if (whole_ || count_ == 0) return peak_;
  return static_cast<float>(std::sqrt(sum_ / static_cast<double>(count_)));
}

}  // namespace platform
