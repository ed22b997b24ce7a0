#include "systap.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "native_diag.hpp"
#include "platform/platform.hpp"
#include "voxquill_native.h"

namespace native {

// One start: decided once, under its mutex, either running (in time) or cancelled (deadline passed).
struct SysTap::Attempt {
  std::mutex mutex;
  std::condition_variable cv;
  bool finished = false;
  bool ok = false;
  bool cancelled = false;
};

SysTap::SysTap(platform::SystemAudio& role, runtime::Clock& clock, ChunkSink sink)
    : role_(role), clock_(clock), sink_(sink), queue_("pl.systap.samples", clock) {}

SysTap::~SysTap() = default;

SysTap& SysTap::shared() {
  struct NoSystemAudio final : platform::SystemAudio {
    bool preflight() override { return true; }
    void request_access() override {}
    int32_t capture_permission_status() override { return -1; }
    void request_capture_permission(std::function<void(bool)>) override {}
    void do_start(platform::SystemAudioCallbacks, platform::SystemAudioStarted done) override {
      done(vq::fail(vq::ErrorKind::unavailable, "no platform installed"));
    }
  };
  static NoSystemAudio none;
  static SysTap tap(platform::current() ? platform::current()->system_audio() : none, runtime::real_clock(),
                    pl_sysaudio_chunk);
  return tap;
}

void SysTap::deliver(uint64_t token, std::vector<float> block) {
  queue_.post([this, token, block = std::move(block)] {
    if (token != token_.load() || !capture_ || block.empty()) return;
    sink_(block.data(), static_cast<int32_t>(block.size()),
          static_cast<int32_t>(platform::SYSTEM_AUDIO_RATE));
  });
}

bool SysTap::start() {
  // A running capture stops first (on the queue, without waiting for it).
  const uint64_t token = ++token_;
  queue_.post([this] { capture_.reset(); });
  if (!role_.preflight()) {
    role_.request_access();
    return false;
  }
  auto attempt = std::make_shared<Attempt>();
  platform::SystemAudioCallbacks cb;
  cb.samples = [this, token](std::span<const float> s) {
    deliver(token, std::vector<float>(s.begin(), s.end()));
  };
  cb.stopped = [this, token](std::string_view error) {
    ended_.store(token);
    diag("systap stopped: " + first_chars(error, SYSTAP_ERROR_CHARS));
    queue_.post([this, token] {
      if (token == token_.load()) capture_.reset();
    });
  };
  role_.start(std::move(cb),
              [this, token, attempt](vq::Result<std::unique_ptr<platform::SystemAudioCapture>> r) {
                std::unique_lock lock(attempt->mutex);
                if (attempt->cancelled) {
                  lock.unlock();
                  return;  // too late: the capture is destroyed here, stopped before it delivered anything
                }
                if (!r) {
                  // No sink at all ends without a line, like a desktop without a display.
                  if (r.error().kind() != vq::ErrorKind::not_found) {
                    diag("systap start failed: " + first_chars(r.error().message(), SYSTAP_ERROR_CHARS));
                  }
                } else {
                  attempt->ok = true;
                  started_.store(token);
                  std::shared_ptr<platform::SystemAudioCapture> cap(std::move(*r));
                  queue_.post([this, token, cap]() mutable {
                    if (token != token_.load()) return;  // a newer start or a stop came meanwhile
                    capture_ = std::move(cap);
                  });
                }
                attempt->finished = true;
                attempt->cv.notify_all();
              });
  std::unique_lock lock(attempt->mutex);
  const bool done =
      clock_.wait_for(lock, attempt->cv, SYSTAP_START_DEADLINE, [&] { return attempt->finished; });
  if (!done) attempt->cancelled = true;
  return done && attempt->ok;
}

bool SysTap::running() const {
  const uint64_t token = token_.load();
  return started_.load() == token && ended_.load() != token;
}

void SysTap::stop() {
  ++token_;
  queue_.post([this] { capture_.reset(); });
}

}  // namespace native
