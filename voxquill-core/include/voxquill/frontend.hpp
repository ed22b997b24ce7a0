// Conditioning of 16 kHz 16-bit audio before on-device recognition: a DC-blocking high-pass filter, then an
// automatic gain that brings the louder quarter of the recording to one tenth of full scale (amplifying at
// most 64 times, and never past the point where the loudest value reaches full scale; attenuating loud
// recordings to the same level), then conversion back to 16 bits.
// Pure functions, safe from any thread; arithmetic is single precision in sample order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace frontend {

// The whole chain; the result has the length of the input. Amplification is held down to what keeps every
// filtered value within full scale, so a burst in a quiet recording is raised but never clipped.
std::vector<int16_t> prepare_for_asr(std::span<const int16_t> samples);

// The high-pass filter y = ((y + x) - x_prev) * 0.9689, starting from rest. Values stay in sample units.
std::vector<float> high_pass(std::span<const int16_t> samples);

// The gain for filtered values: the RMS of each run of 320 values (the last run may be shorter) is taken,
// and the level at three quarters of the sorted levels is raised to 3276.8, at most 64 times. A level of 0
// (or no values) gives 1.0.
float speech_gain(std::span<const float> values);

// Clamps to the 16-bit range and drops the fraction (toward zero): -1.9 becomes -1. NaN gives 0.
int16_t to_i16(float value);

}  // namespace frontend
