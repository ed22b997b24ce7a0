// SysTap: system-audio capture behind `pl_sysaudio_start` and `pl_sysaudio_stop`, over the platform's
// system-audio role. Samples go to the chunk sink (the back end's `pl_sysaudio_chunk`) on the serial queue
// "pl.systap.samples", which also owns the running capture: nothing else touches it.
// Every start carries a token. `start` waits for the capture until its deadline (8 s on the tap's clock);
// when the deadline passes first, that attempt is cancelled: a capture coming up later is stopped at once
// and delivers nothing. A newer start or a stop moves the token on, so blocks of an older capture still
// queued are dropped too.
// Thread rules: `start` and `stop` from any thread (`start` blocks); the chunk sink runs on the queue.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/system_audio.hpp"

namespace native {

inline constexpr std::chrono::seconds SYSTAP_START_DEADLINE{8};

using ChunkSink = void (*)(const float* samples, int32_t count, int32_t sample_rate);

class SysTap {
 public:
  SysTap(platform::SystemAudio& role, runtime::Clock& clock, ChunkSink sink);
  ~SysTap();

  // The process's tap over the installed platform and the real clock, made on first use.
  static SysTap& shared();

  // true when capture runs.
  bool start();
  void stop();
  // Whether the capture of the last start runs: it started in time, and neither a stop nor its own end
  // (the capture reporting that it stopped) came since.
  bool running() const;

  runtime::SerialQueue& queue() { return queue_; }

 private:
  friend struct SysTapTesting;  // the test seams, in systap_testing.hpp
  struct Attempt;
  void deliver(uint64_t token, std::vector<float> block);

  platform::SystemAudio& role_;
  runtime::Clock& clock_;
  ChunkSink sink_;
  std::atomic<uint64_t> token_{0};
  std::atomic<uint64_t> started_{0};  // the token of the last start that came up in time
  std::atomic<uint64_t> ended_{0};    // the token of the last capture that reported its end
  runtime::SerialQueue queue_;
  std::shared_ptr<platform::SystemAudioCapture> capture_;  // on the queue only
};

}  // namespace native
