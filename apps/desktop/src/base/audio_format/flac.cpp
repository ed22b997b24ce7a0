#include "base/audio_format/flac.hpp"

#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/audio_format/wav.hpp"

namespace audio_format {

namespace {

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};
using EncoderHandle = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

// The stream in memory; the encoder seeks back to finish its header.
struct MemorySink {
  std::vector<uint8_t> bytes;
  size_t pos = 0;
  bool failed = false;
};

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                        uint32_t, uint32_t, void* data) {
  auto* sink = static_cast<MemorySink*>(data);
  try {
    if (sink->pos + n > sink->bytes.size()) sink->bytes.resize(sink->pos + n);
  } catch (const std::bad_alloc&) {
    sink->failed = true;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  std::memcpy(sink->bytes.data() + sink->pos, buffer, n);
  sink->pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<MemorySink*>(data);
  if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->pos = static_cast<size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<MemorySink*>(data)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

std::string state_of(const FLAC__StreamEncoder* e) {
  return FLAC__stream_encoder_get_resolved_state_string(e);
}

}  // namespace

vq::Result<std::vector<uint8_t>> pcm16_to_flac(std::span<const int16_t> samples) {
  EncoderHandle encoder(FLAC__stream_encoder_new());
  if (!encoder) return vq::fail("flac config: encoder could not be created");
  FLAC__StreamEncoder* e = encoder.get();
  bool configured = FLAC__stream_encoder_set_verify(e, false) && FLAC__stream_encoder_set_channels(e, 1) &&
                    FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
                    FLAC__stream_encoder_set_sample_rate(e, SPEECH_SAMPLE_RATE) &&
                    FLAC__stream_encoder_set_compression_level(e, 5) &&
                    FLAC__stream_encoder_set_blocksize(e, FLAC_BLOCK_SIZE) &&
                    FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
                    FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
                    FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
                    FLAC__stream_encoder_set_streamable_subset(e, true) &&
                    FLAC__stream_encoder_set_total_samples_estimate(e, samples.size());
  if (!configured) return vq::fail("flac config: " + state_of(e));

  MemorySink sink;
  FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(e, write_cb, seek_cb, tell_cb, nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    std::string details = FLAC__StreamEncoderInitStatusString[init];
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) details += " (" + state_of(e) + ")";
    return vq::fail("flac config: " + details);
  }

  FLAC__int32 wide[FLAC_BLOCK_SIZE];
  for (size_t at = 0; at < samples.size(); at += FLAC_BLOCK_SIZE) {
    size_t n = std::min<size_t>(FLAC_BLOCK_SIZE, samples.size() - at);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, wide);
    if (!FLAC__stream_encoder_process_interleaved(e, wide, static_cast<uint32_t>(n))) {
      if (sink.failed) return vq::fail("flac write: " + state_of(e));
      return vq::fail("flac encode: " + state_of(e));
    }
  }
  if (!FLAC__stream_encoder_finish(e)) {
    if (sink.failed) return vq::fail("flac write: " + state_of(e));
    return vq::fail("flac encode: " + state_of(e));
  }
  if (sink.failed) return vq::fail("flac write: stream could not be stored");
  return std::move(sink.bytes);
}

}  // namespace audio_format
