#include "platform/linux/linux_playback_level.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/sink_inputs.hpp"

namespace platform {
namespace {

// A sink's monitor source and its rate (the monitor streams take the sink's own rate: no resampling).
struct Monitor {
  std::string source;
  uint32_t rate = 48000;
};

void on_sink_monitor(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  auto* m = static_cast<Monitor*>(userdata);
  m->source = info->monitor_source_name ? info->monitor_source_name : "";
  if (pa_sample_spec_valid(&info->sample_spec)) m->rate = info->sample_spec.rate;
}

// The length of one measured block, and the fragment size asked of the server.
constexpr pa_usec_t BLOCK_USEC = 20'000;

// What the monitor streams of one call saw; touched with the main loop locked only.
struct Level {
  pulse::Connection* conn = nullptr;  // woken when the first buffer comes or a stream ends
  bool saw_any = false;
  size_t ended = 0;  // streams that failed or ended, e.g. because their sink input went away
};

// One monitor stream's blocks.
struct StreamLevel {
  StreamLevel(Level& l, size_t block) : level(&l), rms(block) {}
  Level* level;
  BlockRms rms;
};

void on_read(pa_stream* s, size_t, void* userdata) {
  auto* stream = static_cast<StreamLevel*>(userdata);
  Level& level = *stream->level;
  const void* data = nullptr;
  size_t bytes = 0;
  while (pa_stream_readable_size(s) > 0) {
    if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
    if (bytes >= sizeof(float)) {
      if (!level.saw_any) level.conn->signal();
      level.saw_any = true;
      const size_t count = bytes / sizeof(float);
      // A hole in the stream is silence.
      if (data)
        stream->rms.add({static_cast<const float*>(data), count});
      else
        stream->rms.add_silence(count);
    }
    pa_stream_drop(s);
  }
}

void on_state(pa_stream* s, void* userdata) {
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
  Level& level = *static_cast<StreamLevel*>(userdata)->level;
  ++level.ended;
  level.conn->signal();
}

void drop_stream(pa_stream* s) {
  pa_stream_set_read_callback(s, nullptr, nullptr);
  pa_stream_set_state_callback(s, nullptr, nullptr);
  if (pa_stream_get_state(s) == PA_STREAM_READY || pa_stream_get_state(s) == PA_STREAM_CREATING)
    pa_stream_disconnect(s);
  pa_stream_unref(s);
}

class PulsePlaybackLevel final : public PlaybackLevel {
 public:
  explicit PulsePlaybackLevel(pulse::Connection* conn) : conn_(conn) {}

  vq::Result<float> peak_rms(std::span<const uint32_t> pids, std::chrono::milliseconds window,
                             const Sleeper& sleep) override {
    pulse::Connection& conn = conn_ ? *conn_ : pulse::shared();
    auto level = std::make_unique<Level>();
    level->conn = &conn;
    std::vector<std::unique_ptr<StreamLevel>> levels;
    std::vector<pa_stream*> streams;
    {
      auto l = conn.ready();
      if (!l) return vq::fail(vq::ErrorKind::unavailable, "tap create failed");
      auto inputs = pulse::list_sink_inputs(*l);
      if (!inputs) return vq::fail(vq::ErrorKind::unavailable, "tap create failed");
      std::map<uint32_t, Monitor> monitors;  // by sink index
      for (const auto& in : *inputs) {
        if (in.corked || !in.pid || std::find(pids.begin(), pids.end(), *in.pid) == pids.end()) continue;
        auto [it, fresh] = monitors.try_emplace(in.sink);
        if (fresh)
          (void)l->wait(
              pa_context_get_sink_info_by_index(l->context(), in.sink, on_sink_monitor, &it->second),
              "sink info");
        const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, it->second.rate, 2};
        levels.push_back(
            std::make_unique<StreamLevel>(*level, pa_usec_to_bytes(BLOCK_USEC, &format) / sizeof(float)));
        pa_stream* s = it->second.source.empty()
                           ? nullptr
                           : open_monitor(l->context(), in.index, format, it->second.source, *levels.back());
        if (!s) {
          for (pa_stream* t : streams) drop_stream(t);
          return vq::fail(vq::ErrorKind::unavailable, "tap create failed");
        }
        streams.push_back(s);
      }
      // The given processes play nothing now.
      if (streams.empty()) return 0.0f;
      // The window starts with the first buffer: a monitor of a sink input gets what the sink rendered only
      // once the sink can no longer rewind it, that is after the sink's latency, which is a few milliseconds
      // while some client asks for low latency and up to two seconds while every player buffers deeply.
      l->wait_for([&] { return level->saw_any || level->ended == streams.size(); }, FIRST_BUFFER_LIMIT);
      if (!level->saw_any) {
        const bool inputs_gone = level->ended == streams.size() && pulse::context_ready(l->context());
        for (pa_stream* s : streams) drop_stream(s);
        // Every stream ended with its sink input: those players stopped.
        if (inputs_gone) return 0.0f;
        return vq::fail(vq::ErrorKind::unavailable, "no samples (start=0)");
      }
    }
    sleep(window);
    auto l = conn.lock();
    for (pa_stream* s : streams) drop_stream(s);
    float value = 0.0f;
    for (const auto& stream : levels) value = std::max(value, stream->rms.peak());
    return value;
  }

 private:
  static pa_stream* open_monitor(pa_context* ctx, uint32_t input, const pa_sample_spec& format,
                                 const std::string& source, StreamLevel& level) {
    pa_stream* s = pa_stream_new(ctx, "Voxquill media level", &format, nullptr);
    if (!s) return nullptr;
    if (pa_stream_set_monitor_stream(s, input) < 0) {
      pa_stream_unref(s);
      return nullptr;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(BLOCK_USEC, &format));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    pa_stream_set_read_callback(s, on_read, &level);
    pa_stream_set_state_callback(s, on_state, &level);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, source.c_str(), &attr, flags) < 0) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_unref(s);
      return nullptr;
    }
    return s;
  }

  pulse::Connection* conn_;
};

}  // namespace

std::unique_ptr<PlaybackLevel> make_linux_playback_level(pulse::Connection* conn) {
  return std::make_unique<PulsePlaybackLevel>(conn);
}

}  // namespace platform
