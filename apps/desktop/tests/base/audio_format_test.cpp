#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "base/audio_format/flac.hpp"
#include "base/audio_format/wav.hpp"
#include "flac_decoder.hpp"

namespace {

std::vector<int16_t> speechlike(size_t n) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    double v = 9000 * std::sin(2 * M_PI * 220.0 * double(i) / 16000.0) + noise(rng);
    out[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  if (n > 2) {
    out[0] = -32768;
    out[1] = 32767;
  }
  return out;
}

uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

TEST(Wav, WritesTheSpeechHeaderAndReadsBack) {
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{16000}}) {
    SCOPED_TRACE(n);
    auto samples = speechlike(n);
    auto wav = audio_format::pcm16_to_wav(samples);
    ASSERT_TRUE(wav);
    const auto& b = *wav;
    ASSERT_EQ(b.size(), 44 + 2 * n);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), 36 + 2 * n);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u16_at(b, 20), 1);  // integer PCM
    EXPECT_EQ(u16_at(b, 22), 1);  // mono
    EXPECT_EQ(u32_at(b, 24), 16000u);
    EXPECT_EQ(u32_at(b, 28), 32000u);
    EXPECT_EQ(u16_at(b, 32), 2);
    EXPECT_EQ(u16_at(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(u32_at(b, 40), 2 * n);
    auto back = audio_format::decode_wav(b);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->sample_rate, 16000u);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->samples, samples);
  }
}

TEST(Wav, ReaderSkipsOtherChunksAndRefusesWhatItCannotRead) {
  auto good = *audio_format::encode_wav(std::vector<int16_t>{1, -2, 3, -4}, 48000, 2);
  // A LIST chunk (odd size, so padded) between the format and the data.
  std::vector<uint8_t> with_list(good.begin(), good.begin() + 36);
  for (uint8_t c : std::string("LIST\x03\0\0\0abc\0", 12)) with_list.push_back(c);
  with_list.insert(with_list.end(), good.begin() + 36, good.end());
  auto listed = audio_format::decode_wav(with_list);
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->channels, 2);
  EXPECT_EQ(listed->sample_rate, 48000u);
  EXPECT_EQ(listed->samples, (std::vector<int16_t>{1, -2, 3, -4}));

  std::vector<uint8_t> unfinished = good;  // a recorder that never wrote its sizes
  unfinished[40] = unfinished[41] = unfinished[42] = unfinished[43] = 0xFF;
  EXPECT_EQ(audio_format::decode_wav(unfinished)->samples.size(), 4u);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> float_format = good;
  float_format[20] = 3;
  std::vector<Case> cases = {
      {"empty", {}, "read wav: not a RIFF/WAVE file"},
      {"float samples", float_format, "read wav: not 16-bit integer PCM"},
      {"header only, no data chunk", std::vector<uint8_t>(good.begin(), good.begin() + 36),
       "read wav: no data chunk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = audio_format::decode_wav(c.bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  auto none = audio_format::encode_wav(std::vector<int16_t>{1}, 16000, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "wav writer: no channel or no sample rate");
}

using testing_support::decode_flac;
using testing_support::Decoded;

TEST(Flac, RoundTripWithTheUploadParameters) {
  for (size_t n : {size_t{1}, size_t{4096}, size_t{4097}, size_t{160000}}) {
    SCOPED_TRACE(n);
    auto samples = speechlike(n);
    auto flac = audio_format::pcm16_to_flac(samples);
    ASSERT_TRUE(flac) << flac.error().message();
    ASSERT_GE(flac->size(), 4u);
    EXPECT_EQ(std::string(flac->begin(), flac->begin() + 4), "fLaC");
    Decoded d = decode_flac(*flac);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.samples, samples);
    EXPECT_EQ(d.info.channels, 1u);
    EXPECT_EQ(d.info.bits_per_sample, 16u);
    EXPECT_EQ(d.info.sample_rate, 16000u);
    EXPECT_EQ(d.info.total_samples, n);
    EXPECT_EQ(d.info.max_blocksize, 4096u);
    std::vector<uint32_t> expected_frames(n / 4096, 4096);
    if (n % 4096 != 0) expected_frames.push_back(n % 4096);
    EXPECT_EQ(d.frame_sizes, expected_frames);
  }
  // Speech-like audio must actually be compressed.
  auto ten_seconds = speechlike(160000);
  EXPECT_LT(audio_format::pcm16_to_flac(ten_seconds)->size(), ten_seconds.size() * 2 * 3 / 4);
}

}  // namespace
