// System-audio capture on a real sound server (run-bench runs inside support/with_pulseaudio.sh): a click
// played by another process (`pacat`, fed through a pipe as it plays) timed from the moment it is handed to
// that player to its arrival in the tap's chunk callback (`SysTap` over the Linux system-audio role, the path
// that ends in `pl_sysaudio_chunk`), and in the same run to its arrival on a bare monitor stream of the
// default sink recorded in parallel on a connection of its own. Both share the player's buffering and the
// sink's rendering; the ratio and the difference show what the per-input monitor streams, the mix and the
// sample queue add. It runs only where the private server's "speakers" sink exists, so it never clicks into a
// real desktop's speakers.
#include <benchmark/benchmark.h>
#include <pulse/pulseaudio.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "platform/linux/linux_system_audio.hpp"
#include "systap.hpp"
#include "voxquill_native.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int RATE = 16000;
constexpr int BLOCK = RATE / 200;  // 5 ms per write to the player
constexpr int CLICK = RATE / 500;  // 2 ms at full level
constexpr float CLICK_LEVEL = 0.8f;
constexpr float HEARD = 0.2f;  // a sample this loud is the click
constexpr int CLICKS = 30;

int64_t now_ns() { return Clock::now().time_since_epoch().count(); }

// When the click was handed to the player, and when each listener first heard it (0: not yet).
std::atomic<int64_t> click_sent{0};
std::atomic<int64_t> heard_tap{0};
std::atomic<int64_t> heard_bare{0};
std::atomic<int64_t> tap_blocks{0};

void note_if_click(const float* s, size_t n, std::atomic<int64_t>& heard) {
  if (click_sent.load() == 0 || heard.load() != 0) return;
  for (size_t i = 0; i < n; ++i) {
    if (std::fabs(s[i]) > HEARD) {
      heard.store(now_ns());
      return;
    }
  }
}

// The tap's chunk callback: stamps the click, then hands the block on as the bridge does.
void tap_chunk(const float* samples, int32_t count, int32_t rate) {
  tap_blocks.fetch_add(1);
  note_if_click(samples, static_cast<size_t>(count), heard_tap);
  pl_sysaudio_chunk(samples, count, rate);
}

// The other process: `pacat` playing 16 kHz mono float from a pipe that a feeder thread keeps filled
// (silence, and one click block on request).
class ClickPlayer {
 public:
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    const char* argv[] = {"pacat",
                          "--playback",
                          "--raw",
                          "--format=float32le",
                          "--rate=16000",
                          "--channels=1",
                          "--latency-msec=10",
                          "--client-name=click player",
                          nullptr};
    const int rc = posix_spawnp(&pid_, "pacat", &fa, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[0]);
    if (rc != 0) {
      close(fds[1]);
      return false;
    }
    fd_ = fds[1];
    feeder_ = std::thread([this] { feed(); });
    return true;
  }

  void click() { want_click_.store(true); }

  ~ClickPlayer() {
    quit_.store(true);
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

 private:
  // Keeps at most two blocks waiting in the pipe: `pacat` reads only what its stream can take, so what is
  // written plays within the pipe's and the stream's few milliseconds rather than behind a backlog.
  void feed() {
    std::vector<float> silence(BLOCK, 0.0f), click(BLOCK, 0.0f);
    std::fill(click.begin(), click.begin() + CLICK, CLICK_LEVEL);
    while (!quit_.load()) {
      int queued = 0;
      if (ioctl(fd_, FIONREAD, &queued) != 0) return;
      if (queued >= static_cast<int>(2 * BLOCK * sizeof(float))) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        continue;
      }
      const bool c = want_click_.exchange(false);
      const auto& b = c ? click : silence;
      if (c) click_sent.store(now_ns());
      if (write(fd_, b.data(), b.size() * sizeof(float)) < 0) return;
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread feeder_;
  std::atomic<bool> want_click_{false}, quit_{false};
};

// The bare listener: a record stream on the default sink's monitor, 16 kHz mono float with 10 ms fragments
// (as the tap's per-input streams), on a main loop and connection of its own.
class BareMonitor {
 public:
  ~BareMonitor() {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
    }
    if (ctx_) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  // Connects; false when there is no server, or it is not the private one with its "speakers" sink.
  bool start() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) return false;
    pa_threaded_mainloop_lock(loop_);
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "bare monitor");
    pa_context_set_state_callback(ctx_, on_context, this);
    bool ok = pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 && wait_until([&] {
                const auto s = pa_context_get_state(ctx_);
                return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
              }) &&
              pa_context_get_state(ctx_) == PA_CONTEXT_READY && private_server();
    if (ok) ok = record();
    pa_threaded_mainloop_unlock(loop_);
    return ok;
  }

 private:
  template <typename F>
  bool wait_until(F done) {
    const auto until = Clock::now() + std::chrono::seconds(3);
    while (!done()) {
      if (Clock::now() > until) return false;
      pa_threaded_mainloop_unlock(loop_);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      pa_threaded_mainloop_lock(loop_);
    }
    return true;
  }

  bool private_server() {
    struct Found {
      bool done = false, found = false;
    } f;
    pa_operation* op = pa_context_get_sink_info_by_name(
        ctx_, "speakers",
        [](pa_context*, const pa_sink_info* i, int eol, void* u) {
          auto* f = static_cast<Found*>(u);
          if (eol) f->done = true;
          if (i) f->found = true;
        },
        &f);
    if (!op) return false;
    const bool answered = wait_until([&] { return f.done; });
    pa_operation_unref(op);
    return answered && f.found;
  }

  bool record() {
    const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, RATE, 1};
    stream_ = pa_stream_new(ctx_, "bare monitor", &format, nullptr);
    if (!stream_) return false;
    pa_buffer_attr attr;
    attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10'000, &format));
    pa_stream_set_read_callback(stream_, on_read, this);
    if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, PA_STREAM_ADJUST_LATENCY) < 0)
      return false;
    return wait_until([&] { return pa_stream_get_state(stream_) != PA_STREAM_CREATING; }) &&
           pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  static void on_context(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<BareMonitor*>(self)->loop_, 0);
  }

  static void on_read(pa_stream* s, size_t, void*) {
    const void* data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0) {
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data) note_if_click(static_cast<const float*>(data), bytes / sizeof(float), heard_bare);
      pa_stream_drop(s);
    }
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
};

template <typename F>
bool wait_for(F done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_SysTapClickArrival(benchmark::State& state) {
  BareMonitor bare;
  if (!bare.start()) {
    state.SkipWithError("runs only on the private sound server of with_pulseaudio.sh");
    return;
  }
  // The clicking player, and with an argument of 2 a second one playing silence beside it (the mix waits
  // for every input).
  ClickPlayer player, other;
  if (!player.start() || (state.range(0) > 1 && !other.start())) {
    state.SkipWithError("pacat could not be started");
    return;
  }
  // The player's sink input exists before the capture lists the inputs.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto role = platform::make_linux_system_audio();
  native::SysTap tap(*role, runtime::real_clock(), tap_chunk);
  tap_blocks.store(0);
  if (!tap.start() || !wait_for([] { return tap_blocks.load() > 10; }, std::chrono::seconds(3))) {
    state.SkipWithError("the capture did not join the player");
    return;
  }
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    heard_tap.store(0);
    heard_bare.store(0);
    click_sent.store(0);
    player.click();
    if (!wait_for([] { return heard_tap.load() != 0 && heard_bare.load() != 0; }, std::chrono::seconds(2))) {
      state.SkipWithError(heard_tap.load()    ? "the bare monitor missed a click"
                          : heard_bare.load() ? "the tap missed a click"
                                              : "a click was not heard at all");
      break;
    }
    const double sent = static_cast<double>(click_sent.load());
    const double tap_ms = (static_cast<double>(heard_tap.load()) - sent) / 1e6;
    const double bare_ms = (static_cast<double>(heard_bare.load()) - sent) / 1e6;
    ours.push_back(tap_ms);
    theirs.push_back(bare_ms);
    state.SetIterationTime(tap_ms / 1000.0);
    // The click's tail passes before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tap.stop();
  if (ours.empty()) return;
  std::vector<double> diff(ours.size());
  for (size_t i = 0; i < ours.size(); ++i) diff[i] = ours[i] - theirs[i];
  state.counters["tap_ms"] = median(ours);
  state.counters["bare_ms"] = median(theirs);
  state.counters["added_ms"] = median(diff);
  state.counters["ratio"] = median(ours) / median(theirs);
}
BENCHMARK(BM_SysTapClickArrival)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(CLICKS)
    ->Unit(benchmark::kMillisecond);

}  // namespace
