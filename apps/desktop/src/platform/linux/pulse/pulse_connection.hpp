// The one PulseAudio connection of the process: a threaded main loop and a context on it, shared by every
// role that talks to the sound server (microphone, input volume, cue sounds, and later system audio, speech
// output and playback levels). The connection is made on first use and made again when the server went away
// (a context that failed or ended is replaced at the next `ready`); no server is ever spawned. Every
// operation is waited for with a time-out, so a server that stops answering cannot hang a caller.
//
// Thread rules: every pa_* call on this connection's objects happens with the main loop locked, through a
// `Lock` (any thread but the loop's own) or inside a callback (the loop thread, which holds the lock).
// Callbacks must not block. `Lock::wait*` release the lock while they wait. `post_when_ready` never
// blocks: it runs its function at once when the context is ready, else on the loop thread once a connection
// made meanwhile is up (and drops it when that fails). Streams of a context that failed stay failed; build
// new ones after the next `ready`. The process-wide `shared()` connection lives until the process ends.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/result.hpp"

namespace platform::pulse {

inline constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{3000};

class Connection {
 public:
  explicit Connection(std::string app_name = "Voxquill", std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  class Lock {
   public:
    Lock(Lock&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock();

    // The context: ready after `Connection::ready`, possibly absent or not ready after `Connection::lock`.
    pa_context* context() const;
    pa_threaded_mainloop* mainloop() const;
    Connection& connection() const { return *conn_; }

    // Waits until `done()` holds or `timeout` passes, with the lock released meanwhile (callbacks wake it
    // through `Connection::signal`); answers the last value of `done()`.
    bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    bool wait_for(const std::function<bool()>& done) { return wait_for(done, conn_->timeout_); }
    // Waits for `op` to finish (and releases it). A null `op` fails at once with the context's error; an
    // operation still running at the time-out is cancelled, so its callback never runs afterwards.
    vq::Result<void> wait(pa_operation* op, std::string_view what);

    // The context's last error as text.
    std::string last_error() const;

    // Where the server's state stands: the context's generation and how many changes the server has
    // reported on it (every change of the server, a card, a sink or a source counts; streams do not). A value
    // derived from the server's state under one stamp is still true while the stamp is the same.
    std::pair<uint64_t, uint64_t> stamp() const { return {conn_->generation_, conn_->changes_}; }
    // Counts a change that this process made itself, before the server's report of it arrives.
    void note_change() { ++conn_->changes_; }

   private:
    friend class Connection;
    explicit Lock(Connection* c) : conn_(c) {}
    Connection* conn_;
  };

  // Locks, connecting first (or again, after the server went away) and waiting up to the time-out for the
  // context to become ready. Fails with kind `unavailable` when no server answers.
  vq::Result<Lock> ready();
  // Locks without connecting.
  Lock lock();
  // See the thread rules above.
  void post_when_ready(std::function<void(pa_context*)> fn);

  // Wakes every waiter of `Lock::wait_for`; callbacks on the loop thread call it.
  void signal();
  // The loop thread's report of a change on the server.
  void count_server_change() { ++changes_; }
  // How many times a context became ready: a stream made under one number belongs to that context.
  uint64_t generation() const { return generation_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  void start_loop();
  // With the lock held: drops a context that failed or ended, and starts connecting when there is none.
  vq::Result<void> begin_connect();
  static void on_context_state(pa_context* c, void* self);

  std::string app_name_;
  std::chrono::milliseconds timeout_;
  std::once_flag started_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* ctx_ = nullptr;
  uint64_t generation_ = 0;                                // under the loop lock
  uint64_t changes_ = 0;                                   // under the loop lock
  std::vector<std::function<void(pa_context*)>> pending_;  // under the loop lock
};

// The process's connection, made on first use.
Connection& shared();

// The context is connected and usable.
bool context_ready(pa_context* c);

}  // namespace platform::pulse
