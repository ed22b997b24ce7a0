#include "base/audio_format/wav.hpp"

#include <limits>
#include <string_view>

namespace audio_format {

namespace {

void put_tag(std::vector<uint8_t>& out, std::string_view tag) {
  out.insert(out.end(), tag.begin(), tag.end());
}

void put_u16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((v >> shift) & 0xFF));
}

uint16_t get_u16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t get_u32(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
         (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool tag_at(std::span<const uint8_t> b, size_t at, std::string_view tag) {
  if (at + tag.size() > b.size()) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    if (b[at + i] != static_cast<uint8_t>(tag[i])) return false;
  }
  return true;
}

constexpr size_t HEADER_BYTES = 44;

}  // namespace

vq::Result<std::vector<uint8_t>> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate,
                                            uint16_t channels) {
  if (channels == 0 || sample_rate == 0)
    return vq::fail(vq::Error("no channel or no sample rate").context("wav writer"));
  constexpr uint64_t max_data = std::numeric_limits<uint32_t>::max() - (HEADER_BYTES - 8);
  uint64_t data_bytes = static_cast<uint64_t>(samples.size()) * 2;
  uint64_t byte_rate = static_cast<uint64_t>(sample_rate) * channels * 2;
  if (data_bytes > max_data || byte_rate > std::numeric_limits<uint32_t>::max() ||
      samples.size() % channels != 0)
    return vq::fail(vq::Error("samples do not fit a WAV file").context("wav writer"));

  std::vector<uint8_t> out;
  out.reserve(HEADER_BYTES + data_bytes);
  put_tag(out, "RIFF");
  put_u32(out, static_cast<uint32_t>(HEADER_BYTES - 8 + data_bytes));
  put_tag(out, "WAVE");
  put_tag(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);  // integer PCM
  put_u16(out, channels);
  put_u32(out, sample_rate);
  put_u32(out, static_cast<uint32_t>(byte_rate));
  put_u16(out, static_cast<uint16_t>(channels * 2));
  put_u16(out, 16);
  put_tag(out, "data");
  put_u32(out, static_cast<uint32_t>(data_bytes));
  for (int16_t s : samples) put_u16(out, static_cast<uint16_t>(s));
  return out;
}

vq::Result<std::vector<uint8_t>> pcm16_to_wav(std::span<const int16_t> samples) {
  return encode_wav(samples, SPEECH_SAMPLE_RATE, 1);
}

vq::Result<Wav> decode_wav(std::span<const uint8_t> b) {
  auto bad = [](const char* why) { return vq::fail(vq::Error(why).context("read wav")); };
  if (!tag_at(b, 0, "RIFF") || !tag_at(b, 8, "WAVE")) return bad("not a RIFF/WAVE file");
  Wav wav;
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    uint32_t size = get_u32(b, at + 4);
    size_t body = at + 8;
    if (tag_at(b, at, "fmt ")) {
      if (size < 16 || body + 16 > b.size()) return bad("format chunk too short");
      uint16_t format = get_u16(b, body);
      wav.channels = get_u16(b, body + 2);
      wav.sample_rate = get_u32(b, body + 4);
      uint16_t bits = get_u16(b, body + 14);
      if (format != 1 || bits != 16) return bad("not 16-bit integer PCM");
      if (wav.channels == 0 || wav.sample_rate == 0) return bad("no channel or no sample rate");
      have_format = true;
    } else if (tag_at(b, at, "data")) {
      if (!have_format) return bad("data before the format chunk");
      size_t available = b.size() - body;
      size_t bytes = size < available ? size : available;
      bytes -= bytes % (2u * wav.channels);
      wav.samples.resize(bytes / 2);
      for (size_t i = 0; i < wav.samples.size(); ++i)
        wav.samples[i] = static_cast<int16_t>(get_u16(b, body + 2 * i));
      return wav;
    }
    uint64_t next = static_cast<uint64_t>(body) + size + (size & 1);
    if (next > b.size()) break;
    at = static_cast<size_t>(next);
  }
  return bad(have_format ? "no data chunk" : "no format chunk");
}

}  // namespace audio_format
