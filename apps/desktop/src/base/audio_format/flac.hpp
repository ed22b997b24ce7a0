// FLAC encoding of 16 kHz mono 16-bit speech, the upload format of cloud transcriptions of 10 s and more
// (libFLAC). The stream is built in memory with its header final: one channel, 16 bits per sample,
// 16,000 Hz, frames of exactly 4096 samples (the last frame holds the rest); constant, fixed-predictor and
// linear-prediction subframes, linear prediction searched up to order 10 with 15-bit coefficients over a
// Tukey(0.4) window; Rice parameters are those of the 4-bit Rice coding (up to 14). Pure function, safe from
// any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "voxquill/result.hpp"

namespace audio_format {

inline constexpr uint32_t FLAC_BLOCK_SIZE = 4096;

// Errors: "flac config: " with the encoder's details when its configuration does not validate, "flac
// encode: " when encoding fails, "flac write: " when the stream cannot be stored.
vq::Result<std::vector<uint8_t>> pcm16_to_flac(std::span<const int16_t> samples);

}  // namespace audio_format
