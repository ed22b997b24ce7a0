#include "voxquill/frontend.hpp"

#include <algorithm>
#include <cmath>

namespace frontend {
namespace {

constexpr float HIGH_PASS_POLE = 0.9689f;
constexpr size_t GAIN_RUN = 320;
constexpr float GAIN_TARGET = 3276.8f;  // one tenth of full scale
constexpr float GAIN_MAX = 64.0f;

}  // namespace

std::vector<float> high_pass(std::span<const int16_t> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  float y = 0.0f;
  float x_prev = 0.0f;
  for (int16_t s : samples) {
    const float x = s;
    y = ((y + x) - x_prev) * HIGH_PASS_POLE;
    x_prev = x;
    out.push_back(y);
  }
  return out;
}

float speech_gain(std::span<const float> values) {
  if (values.empty()) return 1.0f;
  std::vector<float> levels;
  levels.reserve(values.size() / GAIN_RUN + 1);
  for (size_t start = 0; start < values.size(); start += GAIN_RUN) {
    const auto run = values.subspan(start, std::min(GAIN_RUN, values.size() - start));
    float sum = 0.0f;
    for (float v : run) sum += v * v;
    levels.push_back(std::sqrt(sum / static_cast<float>(run.size())));
  }
  std::sort(levels.begin(), levels.end());
  const float p = levels[3 * levels.size() / 4];
  if (p > 0.0f) return std::min(GAIN_TARGET / p, GAIN_MAX);
  return 1.0f;
}

int16_t to_i16(float value) {
  // Truncation of a float inside the 16-bit range is well defined after the clamp; NaN (never produced
  // from 16-bit input, but this is a public helper) maps to 0 rather than to undefined behaviour.
  if (std::isnan(value)) return 0;
  return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

std::vector<int16_t> prepare_for_asr(std::span<const int16_t> samples) {
  std::vector<float> filtered = high_pass(samples);
  float gain = speech_gain(filtered);
  // A recording that is mostly pause (a short sentence and the silence that closed it) has a quiet upper
  // quartile: its gain would drive the speech past full scale, and clipped speech is heard as other
  // sounds. Amplification stops where the loudest value reaches full scale.
  if (gain > 1.0f) {
    float peak = 0.0f;
    for (float v : filtered) peak = std::max(peak, std::fabs(v));
    if (peak > 0.0f) gain = std::min(gain, std::max(1.0f, 32767.0f / peak));
  }
  if (gain != 1.0f) {
    for (float& v : filtered) v *= gain;
  }
  std::vector<int16_t> out;
  out.reserve(filtered.size());
  for (float v : filtered) out.push_back(to_i16(v));
  return out;
}

}  // namespace frontend
