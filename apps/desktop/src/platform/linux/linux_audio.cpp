#include "platform/linux/linux_audio.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "base/audio_format/wav.hpp"
#include "platform/linux/pulse/channel_volumes.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace platform {
namespace {

pulse::Connection& conn_or_shared(pulse::Connection* c) { return c ? *c : pulse::shared(); }

// What the server says about one source.
struct SourceInfo {
  std::string name;
  uint32_t index = PA_INVALID_INDEX;
  pa_sample_spec sample_format{};
  pa_cvolume volume{};
  bool found = false;
};

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  auto* out = static_cast<SourceInfo*>(userdata);
  out->name = info->name ? info->name : "";
  out->index = info->index;
  out->sample_format = info->sample_spec;
  out->volume = info->volume;
  out->found = true;
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  auto* out = static_cast<std::string*>(userdata);
  *out = info && info->default_source_name ? info->default_source_name : "";
}

vq::Result<std::string> default_source_name(pulse::Connection::Lock& l) {
  std::string name;
  VQ_TRY_VOID(l.wait(pa_context_get_server_info(l.context(), on_server_info, &name), "server info"));
  return name;
}

vq::Result<SourceInfo> source_by_name(pulse::Connection::Lock& l, const std::string& name) {
  SourceInfo info;
  VQ_TRY_VOID(l.wait(pa_context_get_source_info_by_name(l.context(), name.c_str(), on_source_info, &info),
                     "source info"));
  if (!info.found) return vq::fail(vq::ErrorKind::not_found, "no source named " + name);
  return info;
}

vq::Result<SourceInfo> source_by_index(pulse::Connection::Lock& l, uint32_t index) {
  SourceInfo info;
  VQ_TRY_VOID(
      l.wait(pa_context_get_source_info_by_index(l.context(), index, on_source_info, &info), "source info"));
  if (!info.found) return vq::fail(vq::ErrorKind::not_found, "no source with index " + std::to_string(index));
  return info;
}

// The default source as last read, kept while the server reports no change (under the loop lock).
struct SourceCache {
  std::optional<std::pair<uint64_t, uint64_t>> stamp;
  std::optional<SourceInfo> info;
};

std::optional<SourceInfo> default_source(pulse::Connection::Lock& l, SourceCache& cache) {
  const auto stamp = l.stamp();
  if (cache.stamp == stamp) return cache.info;
  std::optional<SourceInfo> found;
  auto name = default_source_name(l);
  if (!name) return std::nullopt;  // no answer: nothing is kept
  if (!name->empty()) {
    auto info = source_by_name(l, *name);
    if (info) found = *info;
  }
  cache.stamp = stamp;
  cache.info = found;
  return found;
}

std::optional<SourceInfo> default_source(pulse::Connection& conn, SourceCache& cache) {
  auto l = conn.ready();
  if (!l) return std::nullopt;
  return default_source(*l, cache);
}

void on_success(pa_context*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }
void on_stream_success(pa_stream*, int success, void* userdata) { *static_cast<int*>(userdata) = success; }

// ---- microphone -------------------------------------------------------------------------------------------

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(pulse::Connection& conn, InputCallbacks callbacks, SampleFormat format)
      : conn_(conn), callbacks_(std::move(callbacks)), format_(format) {}

  ~PulseInputStream() override {
    if (!stream_) return;
    auto l = conn_.lock();
    closing_ = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  vq::Result<void> connect(const InputDevice& device, const InputConfig& config) {
    auto l = conn_.ready();
    if (!l) return vq::Unexpected(std::move(l).error());
    pa_sample_spec sample_format{};
    sample_format.format = format_ == SampleFormat::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    sample_format.rate = config.sample_rate;
    sample_format.channels = static_cast<uint8_t>(config.channels);
    if (!pa_sample_spec_valid(&sample_format))
      return vq::fail(vq::ErrorKind::invalid_argument, "invalid sample format");
    stream_ = pa_stream_new(l->context(), "Voxquill microphone", &sample_format, nullptr);
    if (!stream_) return vq::fail(vq::ErrorKind::unavailable, "record stream: " + l->last_error());
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_read_callback(stream_, on_read, this);
    // About 10 ms per fragment: the server's own default hands over seconds at once.
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &sample_format));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_DONT_MOVE |
                                                      PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(stream_, device.name.c_str(), &attr, flags) < 0) {
      return vq::fail(vq::ErrorKind::unavailable, "record stream: " + l->last_error());
    }
    const bool settled = l->wait_for([this] {
      const auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    if (!settled) {
      return vq::fail(vq::ErrorKind::deadline_exceeded, "record stream: the sound server did not answer");
    }
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return vq::fail(vq::ErrorKind::unavailable, "record stream: " + l->last_error());
    }
    return {};
  }

  vq::Result<void> play() override { return cork(false); }
  vq::Result<void> pause() override { return cork(true); }

 private:
  vq::Result<void> cork(bool paused) {
    auto l = conn_.lock();
    if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return vq::fail(vq::ErrorKind::unavailable, "the recording stream has failed");
    }
    int ok = 0;
    VQ_TRY_VOID(l.wait(pa_stream_cork(stream_, paused ? 1 : 0, on_stream_success, &ok),
                       paused ? "pause recording" : "start recording"));
    if (!ok)
      return vq::fail(vq::ErrorKind::unavailable,
                      (paused ? "pause recording: " : "start recording: ") + l.last_error());
    return {};
  }

  static void on_state(pa_stream* s, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !me->closing_) {
      me->callbacks_.error("the recording stream failed: " +
                           std::string(pa_strerror(pa_context_errno(pa_stream_get_context(s)))));
    }
    me->conn_.signal();
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseInputStream*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) me->deliver(data, bytes);  // a hole (no data) is skipped
      pa_stream_drop(s);
    }
  }

  void deliver(const void* data, size_t bytes) {
    const size_t unit = format_ == SampleFormat::I16 ? sizeof(int16_t) : sizeof(float);
    const size_t n = bytes / unit;
    if (reinterpret_cast<uintptr_t>(data) % unit != 0) {
      scratch_.resize(n * unit);
      std::memcpy(scratch_.data(), data, n * unit);
      data = scratch_.data();
    }
    if (format_ == SampleFormat::I16) {
      callbacks_.data(InputData(std::span<const int16_t>(static_cast<const int16_t*>(data), n)));
    } else {
      callbacks_.data(InputData(std::span<const float>(static_cast<const float*>(data), n)));
    }
  }

  pulse::Connection& conn_;
  InputCallbacks callbacks_;
  SampleFormat format_;
  pa_stream* stream_ = nullptr;
  bool closing_ = false;                // under the loop lock
  std::vector<unsigned char> scratch_;  // loop thread only
};

class LinuxAudioInput final : public AudioInput {
 public:
  explicit LinuxAudioInput(pulse::Connection* conn) : conn_(conn) {}

  std::optional<InputDevice> default_device() override {
    auto info = default_source(conn_or_shared(conn_), cache_);
    if (!info) return std::nullopt;
    return InputDevice{info->name, info->index};
  }

  vq::Result<InputConfig> default_config(const InputDevice& device) override {
    auto l = conn_or_shared(conn_).ready();
    if (!l) return vq::Unexpected(std::move(l).error());
    auto def = default_source(*l, cache_);
    SourceInfo info;
    if (def && def->name == device.name) {
      info = *def;
    } else {
      VQ_TRY(named, source_by_name(*l, device.name));
      info = named;
    }
    InputConfig c;
    c.sample_rate = info.sample_format.rate;
    c.channels = info.sample_format.channels;
    // s16 and float as they are; the server converts anything else to float for us.
    c.format = info.sample_format.format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
    return c;
  }

 protected:
  vq::Result<std::unique_ptr<InputStream>> do_build_stream(const InputDevice& device,
                                                           const InputConfig& config,
                                                           InputCallbacks callbacks) override {
    if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
      return vq::fail(vq::ErrorKind::invalid_argument,
                      "record stream: no " + std::string(sample_format_name(config.format)) + " capture");
    }
    auto stream =
        std::make_unique<PulseInputStream>(conn_or_shared(conn_), std::move(callbacks), config.format);
    VQ_TRY_VOID(stream->connect(device, config));
    return std::unique_ptr<InputStream>(std::move(stream));
  }

 private:
  pulse::Connection* conn_;
  SourceCache cache_;
};

// ---- input volume -----------------------------------------------------------------------------------------

class LinuxInputVolume final : public InputVolume {
 public:
  explicit LinuxInputVolume(pulse::Connection* conn) : conn_(conn) {}

  std::optional<uint32_t> default_device() override {
    auto info = default_source(conn_or_shared(conn_), cache_);
    if (!info) return std::nullopt;
    return info->index;
  }

  std::optional<float> volume(uint32_t device) override {
    auto l = conn_or_shared(conn_).ready();
    if (!l) return std::nullopt;
    std::optional<SourceInfo> info = default_source(*l, cache_);
    if (!info || info->index != device) {
      auto by_index = source_by_index(*l, device);
      info = by_index ? std::optional<SourceInfo>(*by_index) : std::nullopt;
    }
    if (!info || !pa_cvolume_valid(&info->volume)) return std::nullopt;
    return pulse_volume_scalar(pa_cvolume_max(&info->volume));
  }

 protected:
  vq::Result<void> do_set_volume(uint32_t device, float value) override {
    auto l = conn_or_shared(conn_).ready();
    if (!l) return vq::Unexpected(std::move(l).error());
    VQ_TRY(info, source_by_index(*l, device));
    // The channels are scaled together (a 50 %/30 % source keeps its balance) and a restore of the level
    // before our last change puts each channel back exactly.
    const pa_cvolume cv = channels_.target(device, info.volume, info.sample_format.channels,
                                           static_cast<pa_volume_t>(pulse_volume_for(value)));
    int ok = 0;
    // Whatever comes of it, the volume read before is no longer to be trusted.
    l->note_change();
    VQ_TRY_VOID(l->wait(pa_context_set_source_volume_by_index(l->context(), device, &cv, on_success, &ok),
                        "set source volume"));
    if (!ok) return vq::fail(vq::ErrorKind::unavailable, "set source volume: " + l->last_error());
    channels_.written(device, info.volume, cv);
    return {};
  }

 private:
  pulse::Connection* conn_;
  SourceCache cache_;
  pulse::ChannelVolumes channels_;  // under the loop lock
};

// ---- cue player -------------------------------------------------------------------------------------------

// One sound in flight: its samples and its playback stream, freed once the stream has drained or failed.
struct Cue {
  std::vector<int16_t> samples;
  size_t written = 0;  // samples handed to the server
  pa_stream* stream = nullptr;
  bool draining = false;
};

void finish_cue(Cue* cue) {
  pa_stream_set_state_callback(cue->stream, nullptr, nullptr);
  pa_stream_set_write_callback(cue->stream, nullptr, nullptr);
  pa_stream_disconnect(cue->stream);
  pa_stream_unref(cue->stream);
  delete cue;
}

void on_cue_drained(pa_stream*, int, void* userdata) { finish_cue(static_cast<Cue*>(userdata)); }

void on_cue_writable(pa_stream* s, size_t nbytes, void* userdata) {
  auto* cue = static_cast<Cue*>(userdata);
  if (cue->draining) return;
  const size_t left = cue->samples.size() - cue->written;
  const size_t n = std::min(left, nbytes / sizeof(int16_t));
  if (n > 0) {
    pa_stream_write(s, cue->samples.data() + cue->written, n * sizeof(int16_t), nullptr, 0, PA_SEEK_RELATIVE);
    cue->written += n;
  }
  if (cue->written == cue->samples.size()) {
    cue->draining = true;
    pa_operation* op = pa_stream_drain(s, on_cue_drained, cue);
    if (op) {
      pa_operation_unref(op);
    } else {
      finish_cue(cue);
    }
  }
}

void on_cue_state(pa_stream* s, void* userdata) {
  const auto state = pa_stream_get_state(s);
  if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) finish_cue(static_cast<Cue*>(userdata));
}

void start_cue(pa_context* ctx, std::shared_ptr<audio_format::Wav> wav) {
  pa_sample_spec sample_format{PA_SAMPLE_S16LE, wav->sample_rate, static_cast<uint8_t>(wav->channels)};
  if (!pa_sample_spec_valid(&sample_format) || wav->samples.empty()) return;
  pa_stream* s = pa_stream_new(ctx, "Voxquill cue", &sample_format, nullptr);
  if (!s) return;
  auto* cue = new Cue{std::move(wav->samples), 0, s, false};
  pa_stream_set_state_callback(s, on_cue_state, cue);
  pa_stream_set_write_callback(s, on_cue_writable, cue);
  if (pa_stream_connect_playback(s, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
    finish_cue(cue);
}

class LinuxSoundPlayer final : public SoundPlayer {
 public:
  explicit LinuxSoundPlayer(pulse::Connection* conn) : conn_(conn) {}

 protected:
  void do_play_file(const std::filesystem::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto wav = audio_format::decode_wav(bytes);
    if (!wav || wav->channels == 0) return;
    auto shared = std::make_shared<audio_format::Wav>(std::move(*wav));
    conn_or_shared(conn_).post_when_ready([shared](pa_context* ctx) { start_cue(ctx, shared); });
  }

 private:
  pulse::Connection* conn_;
};

}  // namespace

float pulse_volume_scalar(uint32_t raw) {
  return static_cast<float>(raw) / static_cast<float>(PA_VOLUME_NORM);
}

uint32_t pulse_volume_for(float value) {
  if (!(value > 0.0f)) return PA_VOLUME_MUTED;
  if (value >= 1.0f) return PA_VOLUME_NORM;
  auto raw = static_cast<uint32_t>(std::ceil(static_cast<double>(value) * PA_VOLUME_NORM));
  while (raw > 0 && pulse_volume_scalar(raw - 1) >= value) --raw;
  while (pulse_volume_scalar(raw) < value) ++raw;
  return raw;
}

std::unique_ptr<AudioInput> make_linux_audio_input(pulse::Connection* conn) {
  return std::make_unique<LinuxAudioInput>(conn);
}
std::unique_ptr<InputVolume> make_linux_input_volume(pulse::Connection* conn) {
  return std::make_unique<LinuxInputVolume>(conn);
}
std::unique_ptr<SoundPlayer> make_linux_sound_player(pulse::Connection* conn) {
  return std::make_unique<LinuxSoundPlayer>(conn);
}

}  // namespace platform
