// Speech output's playback chain on PulseAudio: one playback stream at the chain format; our own +10 dB gain
// and peak limiter are applied to the samples as they are written. Scheduled buffers wait as they came and
// are processed in order, only as far as each write to the server reaches, so the first write of an
// utterance does not wait for the processing of all of it (the limiter carries its state from buffer to
// buffer either way).
#include <pulse/rtclock.h>

#include <cmath>
#include <cstring>
#include <deque>

#include "platform/linux/linux_speech.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"

namespace platform {
namespace {

// How often the server's read index is asked for while an utterance waits for its completion.
constexpr pa_usec_t POLL_USEC = 20'000;
// The stream's target buffer: playback starts once this much is queued, or when an utterance is complete.
constexpr pa_usec_t TARGET_USEC = 100'000;

// Gain and limiter over one buffer, written out in the buffer's own sample type.
void append_processed(const PcmBuffer& b, ChainLimiter& limiter, std::vector<uint8_t>& out) {
  const size_t samples = static_cast<size_t>(b.frames) * b.format.channels;
  std::vector<float> f(samples);
  if (b.format.type == SampleType::Int16) {
    for (size_t i = 0; i < samples && 2 * i + 1 < b.bytes.size(); ++i) {
      int16_t v;
      std::memcpy(&v, b.bytes.data() + 2 * i, 2);
      f[i] = static_cast<float>(v) / 32768.0f;
    }
  } else {
    std::memcpy(f.data(), b.bytes.data(), std::min(b.bytes.size(), samples * sizeof(float)));
  }
  limiter.process(f, b.format.channels);
  const size_t at = out.size();
  if (b.format.type == SampleType::Int16) {
    out.resize(at + samples * 2);
    for (size_t i = 0; i < samples; ++i) {
      const auto v = static_cast<int16_t>(std::lround(f[i] * 32767.0f));
      std::memcpy(out.data() + at + 2 * i, &v, 2);
    }
  } else {
    out.resize(at + samples * sizeof(float));
    std::memcpy(out.data() + at, f.data(), samples * sizeof(float));
  }
}

// The bytes that `append_processed` makes of a buffer: its samples in its own sample type.
size_t processed_size(const PcmBuffer& b) {
  return static_cast<size_t>(b.frames) * b.format.channels * (b.format.type == SampleType::Int16 ? 2 : 4);
}

class LinuxSpeechPlayer final : public SpeechPlayer {
 public:
  LinuxSpeechPlayer(pulse::Connection* conn, SpeechWriteObserver observer)
      : conn_(conn ? *conn : pulse::shared()), observer_(std::move(observer)) {}

  // A player that holds nothing leaves the connection alone: at process exit the shared connection may be
  // gone before the platform.
  ~LinuxSpeechPlayer() override {
    if (!stream_ && !timer_) return;
    auto l = conn_.lock();
    drop_stream();
  }

  void connect(const PcmFormat& format) override {
    auto l = conn_.lock();
    drop_stream();
    format_ = format;
    limiter_.reset();
  }

  bool running() override {
    auto l = conn_.lock();
    return stream_ && generation_ == conn_.generation() && pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  vq::Result<void> start() override {
    auto l = conn_.ready();
    if (!l) return vq::Unexpected(std::move(l).error());
    drop_stream();
    pa_sample_spec sample_format{};
    sample_format.format = format_.type == SampleType::Int16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
    sample_format.rate = format_.sample_rate;
    sample_format.channels = static_cast<uint8_t>(format_.channels);
    if (!pa_sample_spec_valid(&sample_format))
      return vq::fail(vq::ErrorKind::invalid_argument, "invalid sample format");
    stream_ = pa_stream_new(l->context(), "Voxquill speech", &sample_format, nullptr);
    if (!stream_) return vq::fail(vq::ErrorKind::unavailable, "playback stream: " + l->last_error());
    generation_ = conn_.generation();
    pa_stream_set_state_callback(stream_, on_state, this);
    pa_stream_set_write_callback(stream_, on_writable, this);
    pa_buffer_attr attr;
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(TARGET_USEC, &sample_format));
    if (pa_stream_connect_playback(stream_, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
      auto err = "playback stream: " + l->last_error();
      drop_stream();
      return vq::fail(vq::ErrorKind::unavailable, err);
    }
    l->wait_for([this] {
      const auto s = pa_stream_get_state(stream_);
      return s == PA_STREAM_READY || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
    });
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
      auto err = "playback stream: " + l->last_error();
      drop_stream();
      return vq::fail(vq::ErrorKind::unavailable, err);
    }
    return {};
  }

  void stop() override {
    auto l = conn_.lock();
    drop_stream();
  }

  void stop_player() override {
    auto l = conn_.lock();
    // Disconnecting is the only way to take back what the server already holds; a stream with nothing
    // left to play is kept.
    if (!marks_.empty() || queued_ > 0) drop_stream();
  }

  void play() override {
    auto l = conn_.lock();
    playing_ = true;
    if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      const size_t n = pa_stream_writable_size(stream_);
      if (n != static_cast<size_t>(-1) && n > 0) write_some(n);
    }
  }

 protected:
  void do_schedule(std::vector<PcmBuffer> buffers, std::function<void()> played_back) override {
    auto l = conn_.lock();
    if (!stream_) return;  // not started: nothing can play, and no completion is owed
    for (auto& b : buffers) {
      pending_bytes_ += processed_size(b);
      pending_.push_back(std::move(b));
    }
    queued_ = pending_bytes_ + (out_.size() - out_pos_);
    marks_.emplace_back(written_ + queued_, std::move(played_back));
    arm_timer(l.context(), l.mainloop());
    if (playing_ && pa_stream_get_state(stream_) == PA_STREAM_READY) {
      const size_t n = pa_stream_writable_size(stream_);
      if (n != static_cast<size_t>(-1) && n > 0) write_some(n);
    }
  }

 private:
  // With the loop lock held.
  void drop_stream() {
    if (timing_op_) {
      pa_operation_cancel(timing_op_);
      pa_operation_unref(timing_op_);
      timing_op_ = nullptr;
    }
    if (stream_) {
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_set_write_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    pending_.clear();
    pending_bytes_ = 0;
    out_.clear();
    out_pos_ = queued_ = 0;
    written_ = 0;
    marks_.clear();
    playing_ = false;
    free_timer();
  }

  // Processes waiting buffers until `nbytes` are ready (or none wait), then hands them to the server.
  void write_some(size_t nbytes) {
    if (out_pos_ > 0 && !pending_.empty() && out_.size() - out_pos_ < nbytes) {
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
      out_pos_ = 0;
    }
    while (out_.size() - out_pos_ < nbytes && !pending_.empty()) {
      pending_bytes_ -= processed_size(pending_.front());
      append_processed(pending_.front(), limiter_, out_);
      pending_.pop_front();
    }
    const size_t n = std::min(nbytes, out_.size() - out_pos_);
    if (n == 0) return;
    if (pa_stream_write(stream_, out_.data() + out_pos_, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    if (observer_) observer_(n);
    out_pos_ += n;
    written_ += n;
    if (out_pos_ == out_.size()) {
      out_.clear();
      out_pos_ = 0;
      // Everything is with the server: play it even when it is less than the stream's start threshold.
      if (pending_.empty()) {
        if (pa_operation* op = pa_stream_trigger(stream_, nullptr, nullptr)) pa_operation_unref(op);
      }
    }
    queued_ = pending_bytes_ + (out_.size() - out_pos_);
  }

  // The completion poll belongs to the context it was made on and holds a reference to it, so a context
  // the connection has replaced (the server went away) is never freed under a pending tick.
  void free_timer() {
    if (timer_ && timer_loop_) pa_threaded_mainloop_get_api(timer_loop_)->time_free(timer_);
    if (timer_ctx_) pa_context_unref(timer_ctx_);
    timer_ = nullptr;
    timer_ctx_ = nullptr;
    timer_armed_ = false;
  }

  void arm_timer(pa_context* ctx, pa_threaded_mainloop* loop) {
    if (timer_armed_ || !ctx) return;
    const pa_usec_t at = pa_rtclock_now() + POLL_USEC;
    if (!timer_ || timer_ctx_ != ctx) {
      free_timer();
      timer_ = pa_context_rttime_new(ctx, at, on_timer, this);
      timer_loop_ = loop;
      timer_ctx_ = timer_ ? pa_context_ref(ctx) : nullptr;
    } else {
      pa_context_rttime_restart(ctx, timer_, at);
    }
    timer_armed_ = timer_ != nullptr;
  }

  // The loop thread: asks for the read index while completions are owed.
  static void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
    auto* self = static_cast<LinuxSpeechPlayer*>(userdata);
    self->timer_armed_ = false;
    if (self->marks_.empty() || !self->stream_) return;
    // A stream of a connection that ended answers nothing more (and libpulse aborts on a request to it).
    if (!pulse::context_ready(self->timer_ctx_) || pa_stream_get_state(self->stream_) != PA_STREAM_READY)
      return;
    if (!self->timing_op_) self->timing_op_ = pa_stream_update_timing_info(self->stream_, on_timing, self);
    self->arm_timer(self->timer_ctx_, nullptr);
  }

  static void on_timing(pa_stream* s, int success, void* userdata) {
    auto* self = static_cast<LinuxSpeechPlayer*>(userdata);
    if (self->timing_op_) {
      pa_operation_unref(self->timing_op_);
      self->timing_op_ = nullptr;
    }
    if (!success || s != self->stream_) return;
    const pa_timing_info* ti = pa_stream_get_timing_info(s);
    if (!ti || ti->read_index_corrupt || ti->read_index < 0) return;
    const auto read = static_cast<uint64_t>(ti->read_index);
    while (!self->marks_.empty() && self->marks_.front().first <= read) {
      auto fn = std::move(self->marks_.front().second);
      self->marks_.pop_front();
      if (fn) fn();
    }
  }

  static void on_state(pa_stream*, void* userdata) {
    static_cast<LinuxSpeechPlayer*>(userdata)->conn_.signal();
  }

  static void on_writable(pa_stream*, size_t nbytes, void* userdata) {
    auto* self = static_cast<LinuxSpeechPlayer*>(userdata);
    if (self->playing_) self->write_some(nbytes);
  }

  pulse::Connection& conn_;
  SpeechWriteObserver observer_;
  // Under the loop lock.
  PcmFormat format_{22050, 1, SampleType::Int16};
  ChainLimiter limiter_;
  pa_stream* stream_ = nullptr;
  uint64_t generation_ = 0;
  bool playing_ = false;
  std::deque<PcmBuffer> pending_;  // scheduled buffers not yet processed, in order
  size_t pending_bytes_ = 0;       // what they come to once processed
  std::vector<uint8_t> out_;       // processed samples not yet handed to the server
  size_t out_pos_ = 0;
  size_t queued_ = 0;
  uint64_t written_ = 0;  // bytes handed to the server since the stream was connected
  // The end of each scheduled utterance (bytes since connect) and its completion, in order.
  std::deque<std::pair<uint64_t, std::function<void()>>> marks_;
  pa_operation* timing_op_ = nullptr;
  pa_time_event* timer_ = nullptr;
  pa_context* timer_ctx_ = nullptr;
  pa_threaded_mainloop* timer_loop_ = nullptr;
  bool timer_armed_ = false;
};

}  // namespace

std::unique_ptr<SpeechPlayer> make_linux_speech_player(pulse::Connection* conn,
                                                       SpeechWriteObserver observer) {
  return std::make_unique<LinuxSpeechPlayer>(conn, std::move(observer));
}

}  // namespace platform
