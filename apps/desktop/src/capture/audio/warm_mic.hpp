// The warm microphone: one input stream kept built between dictations, owned by a thread named "warm-mic",
// paused while idle, started again on demand and lent to each dictation as a warm `ContinuousRecorder`.
// When the warm path does not answer within 1.5 s or fails, `acquire` falls back to a cold recorder. The
// kept stream is released after 300 s unused: while a dictation holds it, it is in use, and the idle time
// counts from the recorder's release. It is rebuilt when it died, when the default device
// changed name, or when none is held. Only callers that pass the very stop flag of the first caller (the
// same object) may use the warm stream; the others always get a cold recorder.
//
// `WarmMic` is the object (clock, audio roles, debug log); `acquire` below is the thin process-wide wrapper
// over one instance made on first use from the installed platform.
//
// Thread rules: `acquire` may be called from any thread; it holds the acknowledgement lock during its wait,
// so concurrent acquires queue there, and never holds two of its locks at once. The stream is touched only
// on the owner thread. A warm recorder must be dropped before its `WarmMic`. Destroying a `WarmMic` ends
// its owner thread (the process-wide one lives until the process ends).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/runtime/channel.hpp"
#include "capture/audio/audio.hpp"
#include "voxquill/result.hpp"

namespace audio {

enum class MicCmd : uint8_t { Start, Stop };

inline constexpr runtime::Duration WARM_ACK_WAIT = std::chrono::milliseconds(1500);
inline constexpr runtime::Duration WARM_IDLE_RELEASE = std::chrono::seconds(300);

class WarmMic {
 public:
  // Where the debug-log lines ("WARM ...") go.
  using DebugLog = std::function<void(std::string_view line)>;

  WarmMic(AudioEnv env, DebugLog dbg);
  ~WarmMic();
  WarmMic(const WarmMic&) = delete;
  WarmMic& operator=(const WarmMic&) = delete;

  // A playing recorder, warm when possible, else cold; or the cold start's error.
  vq::Result<ContinuousRecorder> acquire(const StopFlag& stop);
  // Registers the first caller's flag and, for that flag, starts the owner thread (once).
  void ensure_engine(const StopFlag& stop);

 private:
  friend struct WarmMicTesting;  // the test seams, in warm_mic_testing.hpp
  using Ack = vq::Result<void>;
  struct Held {
    std::unique_ptr<platform::InputStream> stream;
    std::string device_name;
  };

  void owner_loop(StopFlag stop, std::shared_ptr<runtime::Channel<MicCmd>> commands,
                  std::shared_ptr<runtime::Channel<Ack>> acks);
  void handle_start(const StopFlag& stop, std::optional<Held>& held, runtime::Channel<Ack>& acks);
  void give_back(MicPipes pipes);

  AudioEnv env_;
  DebugLog dbg_;

  std::mutex engine_mu_;  // ENGINE_STOP
  StopFlag engine_stop_;
  std::mutex tx_mu_;  // MIC_TX
  std::shared_ptr<runtime::Channel<MicCmd>> tx_;
  std::mutex ack_mu_;  // MIC_ACK
  std::shared_ptr<runtime::Channel<Ack>> ack_;
  mutable std::mutex parked_mu_;  // PARKED_PIPES
  std::optional<MicPipes> parked_;

  std::thread owner_;
};

// The process-wide warm microphone over the installed platform (fails while none is installed).
vq::Result<ContinuousRecorder> acquire(const StopFlag& stop);

}  // namespace audio
