#include "capture/audio/sys_recorder.hpp"

#include <bit>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/logging/dbg_log.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "voxquill/unicode.hpp"

namespace audio {
namespace {

struct SinkHandles {
  std::shared_ptr<SampleBuffer> samples;
  std::shared_ptr<std::atomic<uint32_t>> level;
};

std::mutex sys_sink_mutex;
std::optional<SinkHandles> SYS_SINK;

std::mutex calls_mutex;
SysTapCalls process_calls;

std::mutex diag_mutex;
std::function<void(std::string_view)> diag_sink;

void clear_sink() {
  std::lock_guard g(sys_sink_mutex);
  SYS_SINK.reset();
}

}  // namespace

void set_sys_tap_calls(SysTapCalls calls) {
  std::lock_guard g(calls_mutex);
  process_calls = std::move(calls);
}

SysTapCalls sys_tap_calls() {
  std::lock_guard g(calls_mutex);
  return process_calls;
}

void set_interpret_diag_sink_for_tests(std::function<void(std::string_view)> sink) {
  std::lock_guard g(diag_mutex);
  diag_sink = std::move(sink);
}

bool sys_sink_engaged_for_tests() {
  std::lock_guard g(sys_sink_mutex);
  return SYS_SINK.has_value();
}

vq::Result<SysRecorder> SysRecorder::create(runtime::Clock& clock, StopFlag stop, SysTapCalls calls) {
  SysRecorder r;
  r.clock_ = &clock;
  r.samples_ = std::make_shared<SampleBuffer>();
  r.level_ = std::make_shared<std::atomic<uint32_t>>(0);
  r.stop_ = stop ? std::move(stop) : std::make_shared<std::atomic<bool>>(false);
  r.calls_ = std::move(calls);
  {
    std::lock_guard g(sys_sink_mutex);
    SYS_SINK = SinkHandles{r.samples_, r.level_};
  }
  if (!r.calls_.start || r.calls_.start() != 0) {
    clear_sink();
    return vq::fail(vq::ErrorKind::unavailable, SYS_CAPTURE_UNAVAILABLE);
  }
  r.live_ = true;
  return r;
}

SysRecorder::SysRecorder(SysRecorder&& o) noexcept
    : clock_(o.clock_),
      samples_(std::move(o.samples_)),
      level_(std::move(o.level_)),
      stop_(std::move(o.stop_)),
      calls_(std::move(o.calls_)),
      live_(std::exchange(o.live_, false)) {}

SysRecorder::~SysRecorder() {
  if (!live_) return;
  clear_sink();
  if (calls_.stop) calls_.stop();
}

float SysRecorder::level() const { return std::bit_cast<float>(level_->load(std::memory_order_relaxed)); }

Capture Capture::microphone(ContinuousRecorder rec) {
  Capture c;
  c.mic_ = std::make_unique<ContinuousRecorder>(std::move(rec));
  return c;
}

Capture Capture::system(SysRecorder rec) {
  Capture c;
  c.sys_ = std::make_unique<SysRecorder>(std::move(rec));
  return c;
}

std::shared_ptr<SampleBuffer> Capture::samples() const { return sys_ ? sys_->samples() : mic_->samples(); }
float Capture::level() const { return sys_ ? sys_->level() : mic_->level(); }
std::shared_ptr<const std::atomic<uint32_t>> Capture::level_cell() const {
  if (sys_) return sys_->level_cell();
  return mic_->level_cell();
}
uint32_t Capture::sample_rate() const { return sys_ ? sys_->sample_rate() : mic_->sample_rate(); }

vq::Result<void> Capture::pump_until(const std::atomic<bool>& stop, runtime::Clock& clock) {
  const auto started = clock.now();
  const auto limit = started + PUMP_LIMIT;
  if (sys_) {
    if (stop.load()) return {};
    for (;;) {
      if (sys_->stop()->load()) return {};
      if (sys_->ended()) return vq::fail(vq::ErrorKind::unavailable, SYS_CAPTURE_ENDED);
      if (clock.now() >= limit) return {};
      clock.sleep_for(SYS_PUMP_STEP);
      if (stop.load()) return {};
    }
  }
  const MicPipes* pipes = mic_->pipes();
  if (!pipes) return vq::fail(AUDIO_CHANNEL_CLOSED);
  if (pipes->is_dead()) return vq::fail(AUDIO_STREAM_STOPPED);
  for (;;) {
    if (stop.load() || mic_->stop()->load() || clock.now() > limit) return {};
    if (!mic_->drain_one_until(clock.now() + MIC_PUMP_WAIT) && pipes->rx->is_closed()) {
      return vq::fail(AUDIO_CHANNEL_CLOSED);
    }
    if (pipes->is_dead()) return vq::fail(AUDIO_STREAM_STOPPED);
  }
}

}  // namespace audio

extern "C" void pl_sysaudio_chunk(const float* samples, int32_t count, int32_t) {
  if (!samples || count <= 0) return;
  std::optional<audio::SinkHandles> h;
  {
    std::lock_guard g(audio::sys_sink_mutex);
    h = audio::SYS_SINK;
  }
  if (!h) return;
  double sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += std::fabs(samples[i]);
  h->level->store(std::bit_cast<uint32_t>(static_cast<float>(sum / count)), std::memory_order_relaxed);
  std::lock_guard g(h->samples->mutex);
  h->samples->data.insert(h->samples->data.end(), samples, samples + count);
}

extern "C" void pl_tts_state_changed(int32_t state) {
  audio::INGEST_MUTE.store(state == 1, std::memory_order_relaxed);
}

extern "C" void pl_interpret_diag(const uint8_t* text, int32_t len) {
  if (!text || len <= 0) return;
  const std::string_view line(reinterpret_cast<const char*>(text), static_cast<size_t>(len));
  if (!vq::unicode::is_valid_utf8(line)) return;
  std::function<void(std::string_view)> sink;
  {
    std::lock_guard g(audio::diag_mutex);
    sink = audio::diag_sink;
  }
  if (sink) {
    sink(line);
  } else {
    logging::dbg_log(line);
  }
}
