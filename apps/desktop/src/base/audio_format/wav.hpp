// WAV files of 16-bit PCM: the upload format of short cloud transcriptions and the file of a kept recording.
// Files are built and read in memory; pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "voxquill/result.hpp"

namespace audio_format {

inline constexpr uint32_t SPEECH_SAMPLE_RATE = 16000;

// RIFF/WAVE with one "fmt " chunk (integer PCM, 16 bits per sample, little-endian) and one "data" chunk
// holding the interleaved samples, its sizes final. Fails with the context "wav writer" when the samples do
// not fit the format's 32-bit sizes or the format is not writable (no channel, no sample rate).
vq::Result<std::vector<uint8_t>> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate,
                                            uint16_t channels);

// 16,000 Hz mono, as every recording of a dictation is.
vq::Result<std::vector<uint8_t>> pcm16_to_wav(std::span<const int16_t> samples);

struct Wav {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  std::vector<int16_t> samples;  // interleaved
};

// Reads a WAV file of 16-bit integer PCM; other chunks ("LIST" and the like) are skipped. A data chunk that
// runs past the end of the file (a recorder that never finished its header) is read as far as it goes.
// Fails with the context "read wav" for anything else.
vq::Result<Wav> decode_wav(std::span<const uint8_t> bytes);

}  // namespace audio_format
