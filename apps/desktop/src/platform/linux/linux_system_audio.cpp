#include "platform/linux/linux_system_audio.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/sink_inputs.hpp"

namespace platform {
namespace {

constexpr pa_usec_t POLL_USEC = 250'000;
// A silent or stalled input holds the mix back by at most this many samples (100 ms).
constexpr size_t MAX_LAG = SYSTEM_AUDIO_RATE / 10;
// The pace stream's rate: one peak per 20 ms, the most the sink renders ahead while a capture runs.
constexpr uint32_t PACE_RATE = 50;

struct SinkTarget {
  std::string monitor;  // the sink's monitor source
  uint32_t index = PA_INVALID_INDEX;
};

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  *static_cast<std::string*>(userdata) = info && info->default_sink_name ? info->default_sink_name : "";
}

void on_sink_info(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  auto* t = static_cast<SinkTarget*>(userdata);
  t->index = info->index;
  t->monitor = info->monitor_source_name ? info->monitor_source_name : "";
}

// Another process's sink input on `sink`.
bool foreign_input(const pa_sink_input_info* info, uint32_t sink) {
  return info->sink == sink && !pulse::own_input(info);
}

// One capture: its monitor streams by sink-input index, their sample queues, the pace stream and the
// listing timer. Every member is touched with the main loop locked.
class PulseSystemCapture final : public SystemAudioCapture {
 public:
  PulseSystemCapture(pulse::Connection& conn, SystemAudioCallbacks cb, SinkTarget sink)
      : conn_(conn), cb_(std::move(cb)), sink_(std::move(sink)) {}

  ~PulseSystemCapture() override {
    auto l = conn_.lock();
    closing_ = true;
    if (listing_) {
      pa_operation_cancel(listing_);
      pa_operation_unref(listing_);
    }
    if (timer_) pa_threaded_mainloop_get_api(l.mainloop())->time_free(timer_);
    if (pacer_) drop_stream(pacer_);
    for (auto& [idx, in] : inputs_) drop_stream(in.stream);
    if (ctx_) pa_context_unref(ctx_);
  }

  // With the lock held: lists the inputs now and every quarter second after. The capture belongs to the
  // context it started on and keeps it alive (a reference of its own) until it is dropped: the connection
  // replaces a context that failed, and the timer must never touch one that was freed.
  void begin(pulse::Connection::Lock& l) {
    ctx_ = pa_context_ref(l.context());
    pace();
    list();
    timer_ = pa_context_rttime_new(ctx_, pa_rtclock_now() + POLL_USEC, on_timer, this);
  }

 private:
  struct Input {
    pa_stream* stream = nullptr;
    std::deque<float> queue;
    bool seen = false;
  };

  static void drop_stream(pa_stream* s) {
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }

  static void on_timer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* self) {
    auto* c = static_cast<PulseSystemCapture*>(self);
    if (c->closing_) return;
    if (!pulse::context_ready(c->ctx_)) {
      // The server went away; with no input of another application there is no stream to say so.
      c->end("the sound server connection ended");
      return;
    }
    c->list();
    pa_context_rttime_restart(c->ctx_, e, pa_rtclock_now() + POLL_USEC);
  }

  // A sink renders as far ahead as its readers allow: two seconds when only players with long buffers
  // play and nothing records its monitor. An input's own stream hears only what is rendered after it
  // joined, so a player that starts then would lose its first two seconds. A stream of our own on the
  // monitor, asking for 20 ms steps, keeps the sink that close to real time while the capture runs; it
  // carries one peak per step, which is dropped, and lets an idle sink suspend.
  void pace() {
    pa_sample_spec peaks{PA_SAMPLE_FLOAT32NE, PACE_RATE, 1};
    pacer_ = pa_stream_new(ctx_, "Voxquill system audio pace", &peaks, nullptr);
    if (!pacer_) return;
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = sizeof(float);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    pa_stream_set_read_callback(pacer_, on_pace, nullptr);
    pa_stream_set_state_callback(pacer_, on_state, this);
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                       PA_STREAM_DONT_MOVE | PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
    if (pa_stream_connect_record(pacer_, sink_.monitor.c_str(), &attr, flags) < 0) {
      pa_stream_set_read_callback(pacer_, nullptr, nullptr);
      pa_stream_set_state_callback(pacer_, nullptr, nullptr);
      pa_stream_unref(pacer_);
      pacer_ = nullptr;
    }
  }

  static void on_pace(pa_stream* s, size_t, void*) {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      pa_stream_drop(s);
    }
  }

  void end(const char* why) {
    if (ended_) return;
    ended_ = true;
    cb_.stopped(why);
  }

  void list() {
    if (listing_) return;  // the previous listing is still under way
    for (auto& [idx, in] : inputs_) in.seen = false;
    listing_ = pa_context_get_sink_input_info_list(ctx_, on_input, this);
  }

  static void on_input(pa_context* ctx, const pa_sink_input_info* info, int eol, void* self) {
    auto* c = static_cast<PulseSystemCapture*>(self);
    if (c->closing_) return;
    if (eol != 0) {
      if (c->listing_) {
        pa_operation_unref(c->listing_);
        c->listing_ = nullptr;
      }
      if (eol < 0) return;
      // Inputs that are gone leave the mix.
      for (auto it = c->inputs_.begin(); it != c->inputs_.end();) {
        if (it->second.seen) {
          ++it;
          continue;
        }
        drop_stream(it->second.stream);
        it = c->inputs_.erase(it);
      }
      c->mix();
      return;
    }
    if (!info || !foreign_input(info, c->sink_.index)) return;
    if (auto it = c->inputs_.find(info->index); it != c->inputs_.end()) {
      it->second.seen = true;
      return;
    }
    c->join(ctx, info->index);
  }

  void join(pa_context* ctx, uint32_t input) {
    pa_sample_spec sample_format{PA_SAMPLE_FLOAT32NE, SYSTEM_AUDIO_RATE, 1};
    pa_stream* s = pa_stream_new(ctx, "Voxquill system audio", &sample_format, nullptr);
    if (!s) return;
    if (pa_stream_set_monitor_stream(s, input) < 0) {
      pa_stream_unref(s);
      return;
    }
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &sample_format));
    attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    pa_stream_set_read_callback(s, on_read, this);
    pa_stream_set_state_callback(s, on_state, this);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_record(s, sink_.monitor.c_str(), &attr, flags) < 0) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_unref(s);
      return;
    }
    Input in;
    in.stream = s;
    in.seen = true;
    inputs_.emplace(input, std::move(in));
  }

  Input* input_of(pa_stream* s) {
    for (auto& [idx, in] : inputs_)
      if (in.stream == s) return &in;
    return nullptr;
  }

  static void on_state(pa_stream* s, void* self) {
    auto* c = static_cast<PulseSystemCapture*>(self);
    if (c->closing_) return;
    const auto st = pa_stream_get_state(s);
    if (st != PA_STREAM_FAILED && st != PA_STREAM_TERMINATED) return;
    if (!pulse::context_ready(pa_stream_get_context(s))) {
      // The server went away: the whole capture has ended.
      c->end("the sound server connection ended");
      return;
    }
    // Its sink input went away: the next listing drops it; until then it holds nothing back.
    if (auto* in = c->input_of(s)) in->queue.clear();
  }

  static void on_read(pa_stream* s, size_t, void* self) {
    auto* c = static_cast<PulseSystemCapture*>(self);
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0) return;
      if (bytes == 0) break;
      Input* in = c->input_of(s);
      if (in && !c->closing_) {
        if (data) {
          const auto* f = static_cast<const float*>(data);
          in->queue.insert(in->queue.end(), f, f + bytes / sizeof(float));
        } else {
          in->queue.insert(in->queue.end(), bytes / sizeof(float), 0.0f);  // a hole: silence
        }
      }
      pa_stream_drop(s);
    }
    c->mix();
  }

  // Hands on what every input has delivered; an input lagging more than MAX_LAG counts as silent there.
  void mix() {
    if (closing_ || ended_ || inputs_.empty()) return;
    size_t lo = SIZE_MAX, hi = 0;
    for (auto& [idx, in] : inputs_) {
      lo = std::min(lo, in.queue.size());
      hi = std::max(hi, in.queue.size());
    }
    const size_t n = std::max(lo, hi > MAX_LAG ? hi - MAX_LAG : 0);
    if (n == 0) return;
    out_.assign(n, 0.0f);
    for (auto& [idx, in] : inputs_) {
      const size_t k = std::min(n, in.queue.size());
      for (size_t i = 0; i < k; ++i) out_[i] += in.queue[i];
      in.queue.erase(in.queue.begin(), in.queue.begin() + static_cast<std::ptrdiff_t>(k));
    }
    for (float& x : out_) x = std::clamp(x, -1.0f, 1.0f);
    cb_.samples(out_);
  }

  pulse::Connection& conn_;
  SystemAudioCallbacks cb_;
  SinkTarget sink_;
  pa_context* ctx_ = nullptr;
  pa_time_event* timer_ = nullptr;
  pa_stream* pacer_ = nullptr;
  pa_operation* listing_ = nullptr;
  std::map<uint32_t, Input> inputs_;
  std::vector<float> out_;
  bool closing_ = false;
  bool ended_ = false;
};

class PulseSystemAudio final : public SystemAudio {
 public:
  explicit PulseSystemAudio(pulse::Connection* conn) : conn_(conn) {}
  bool preflight() override { return true; }
  void request_access() override {}
  int32_t capture_permission_status() override { return -1; }
  void request_capture_permission(std::function<void(bool)>) override {}

 protected:
  void do_start(SystemAudioCallbacks cb, SystemAudioStarted done) override {
    pulse::Connection& conn = conn_ ? *conn_ : pulse::shared();
    // Connecting may take the connection's time-out; the caller waits with its own deadline.
    runtime::named_thread("systap-open", [&conn, cb = std::move(cb), done = std::move(done)]() mutable {
      done(open(conn, std::move(cb)));
    }).detach();
  }

 private:
  static vq::Result<std::unique_ptr<SystemAudioCapture>> open(pulse::Connection& conn,
                                                              SystemAudioCallbacks cb) {
    std::unique_ptr<PulseSystemCapture> cap;
    {
      auto l = conn.ready();
      if (!l) return vq::Unexpected(std::move(l).error());
      std::string sink_name;
      VQ_TRY_VOID(
          l->wait(pa_context_get_server_info(l->context(), on_server_info, &sink_name), "server info"));
      if (sink_name.empty()) return vq::fail(vq::ErrorKind::not_found, "no sink");
      SinkTarget sink;
      VQ_TRY_VOID(
          l->wait(pa_context_get_sink_info_by_name(l->context(), sink_name.c_str(), on_sink_info, &sink),
                  "sink info"));
      if (sink.index == PA_INVALID_INDEX || sink.monitor.empty())
        return vq::fail(vq::ErrorKind::not_found, "no sink");
      cap = std::make_unique<PulseSystemCapture>(conn, std::move(cb), std::move(sink));
      cap->begin(*l);
    }
    return std::unique_ptr<SystemAudioCapture>(std::move(cap));
  }

  pulse::Connection* conn_;
};

}  // namespace

std::unique_ptr<SystemAudio> make_linux_system_audio(pulse::Connection* conn) {
  return std::make_unique<PulseSystemAudio>(conn);
}

}  // namespace platform
