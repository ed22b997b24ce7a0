#include "voxquill/frontend.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "audio_fixtures.hpp"

namespace frontend {
namespace {

using audio_fixtures::concat;
using audio_fixtures::constant;
using audio_fixtures::square;
using audio_fixtures::square_i16;

// RMS of each run of 320 output samples, sorted: the measure the gain aims at.
std::vector<double> sorted_run_levels(const std::vector<int16_t>& samples) {
  std::vector<double> levels;
  for (size_t at = 0; at < samples.size(); at += 320) {
    const size_t len = std::min<size_t>(320, samples.size() - at);
    double sum = 0;
    for (size_t i = at; i < at + len; ++i) sum += double(samples[i]) * samples[i];
    levels.push_back(std::sqrt(sum / double(len)));
  }
  std::sort(levels.begin(), levels.end());
  return levels;
}

TEST(FrontendTest, HighPassBlocksDirectCurrent) {
  const auto out = high_pass(constant<int16_t>(2'000, 1'000));
  ASSERT_EQ(out.size(), 2'000u);
  // y = ((y + x) - x_prev) * 0.9689: the step passes at first, then decays geometrically.
  EXPECT_FLOAT_EQ(out[0], 968.9f);
  EXPECT_FLOAT_EQ(out[1], 968.9f * 0.9689f);
  EXPECT_FLOAT_EQ(out[2], 968.9f * 0.9689f * 0.9689f);
  // It settles near 0 (single precision leaves a residue of about one step of 1,000's precision).
  EXPECT_LT(std::abs(out.back()), 0.01f);
  // A square wave at the highest frequency passes at about 0.98 of its amplitude once settled:
  // y = (2,000 - y) * 0.9689 at the steady state, |y| = 2,000 * 0.9689 / 1.9689.
  const auto ac = high_pass(square_i16(2'000, 1'000));
  EXPECT_NEAR(std::abs(ac.back()), 2'000.0 * 0.9689 / 1.9689, 0.01);
  EXPECT_TRUE(high_pass({}).empty());
}

TEST(FrontendTest, SpeechGainRaisesTheUpperQuartileRunToATenthOfFullScale) {
  struct Case {
    std::string name;
    std::vector<float> values;
    float gain;
  } cases[] = {
      {"no values", {}, 1.0f},
      {"zeros: level 0", std::vector<float>(1'000, 0.0f), 1.0f},
      {"level 1,000", square(3'200, 1'000.0f), 3.2768f},
      {"loud audio is attenuated", square(3'200, 30'000.0f), 3276.8f / 30'000.0f},
      {"amplification stops at 64", square(3'200, 1.0f), 64.0f},
      // Four runs with levels 300, 100, 400, 200: sorted, index 3 holds 400.
      {"level at index floor(3 × count / 4) of the sorted levels",
       concat<float>({square(320, 300.0f), square(320, 100.0f), square(320, 400.0f), square(320, 200.0f)}),
       3276.8f / 400.0f},
      // The last run of one value is measured over its own length (level 1,000, not 1,000/√320).
      {"short last run", concat<float>({square(640, 100.0f), std::vector<float>{1'000.0f}}), 3.2768f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sums of large squares in single precision are not exact: compare to a relative 1e-5.
    EXPECT_NEAR(speech_gain(c.values), c.gain, c.gain * 1e-5f);
  }
}

TEST(FrontendTest, ConversionClampsAndTruncates) {
  struct Case {
    float in;
    int16_t out;
  } cases[] = {
      {-1.9f, -1},
      {1.9f, 1},
      {-0.5f, 0},
      {0.99f, 0},
      {32767.9f, 32767},
      {40'000.0f, 32767},
      {-32768.0f, -32768},
      {-40'000.0f, -32768},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_i16(c.in), c.out);
  }
}

TEST(FrontendTest, PrepareForAsrKeepsSilenceAndLength) {
  EXPECT_TRUE(prepare_for_asr({}).empty());
  const auto zeros = std::vector<int16_t>(5'000, 0);
  EXPECT_EQ(prepare_for_asr(zeros), zeros);
  // One sample: filtered to 968.9, its own run's level, raised to 3,276.8 and truncated.
  EXPECT_EQ(prepare_for_asr(std::vector<int16_t>{1'000}), std::vector<int16_t>{3'276});
}

TEST(FrontendTest, PrepareForAsrBringsQuietAndLoudSpeechToOneLevel) {
  for (int16_t amplitude : {int16_t{300}, int16_t{1'000}, int16_t{30'000}}) {
    SCOPED_TRACE(amplitude);
    const auto out = prepare_for_asr(square_i16(16'000, amplitude));
    ASSERT_EQ(out.size(), 16'000u);
    const auto levels = sorted_run_levels(out);
    EXPECT_NEAR(levels[3 * levels.size() / 4], 3'276.8, 2.0);
  }
}

TEST(FrontendTest, PrepareForAsrRaisesABurstInAQuietRecordingWithoutClippingIt) {
  // Mostly pause, as a short sentence with the silence that closed it: the pause sets the upper quartile,
  // whose gain (64, or 32.8 for the quiet level 100) would drive the burst far past full scale. The burst
  // is raised only until its loudest value reaches full scale, and keeps its shape.
  struct Case {
    const char* name;
    int16_t quiet;
    int16_t burst;
  } cases[] = {
      {"a floor of a few steps", 3, 9'000},
      {"a quiet floor", 100, 9'000},
      {"a burst near full scale", 100, 30'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto input = concat<int16_t>({square_i16(12'800, c.quiet), square_i16(3'200, c.burst)});
    const auto out = prepare_for_asr(input);
    ASSERT_EQ(out.size(), input.size());
    const auto filtered = high_pass(input);
    float peak = 0.0f;
    for (float v : filtered) peak = std::max(peak, std::abs(v));
    const float gain = std::max(1.0f, 32'767.0f / peak);
    EXPECT_LE(peak * gain, 32'767.5f);
    int loudest = 0;
    for (size_t i = 12'800 + 10; i < out.size(); ++i) {
      SCOPED_TRACE(i);
      loudest = std::max(loudest, std::abs(int{out[i]}));
      // The burst alternates sign with the input, scaled by the one gain: never pushed onto a rail.
      ASSERT_EQ(out[i], to_i16(filtered[i] * gain));
    }
    EXPECT_GT(loudest, 32'000);
  }
  // Where nothing would clip, the upper quartile still sets the gain as before.
  const auto speech = prepare_for_asr(square_i16(16'000, 1'000));
  const auto levels = sorted_run_levels(speech);
  EXPECT_NEAR(levels[3 * levels.size() / 4], 3'276.8, 2.0);
}

}  // namespace
}  // namespace frontend
