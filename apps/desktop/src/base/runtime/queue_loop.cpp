#include "base/runtime/queue_loop.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <system_error>
#include <thread>

#include "base/runtime/thread_name.hpp"

namespace runtime {

bool QueueLoop::run(SerialQueue& queue) {
  if (!queue.hand_over_to_loop([this] {
        {
          std::lock_guard lock(mutex_);
          woken_ = true;
        }
        cv_.notify_all();
      }))
    return false;
  Clock& clock = queue.clock();
  std::unique_lock lock(mutex_);
  while (!quit_) {
    woken_ = false;
    lock.unlock();
    const auto next = queue.run_ready();
    lock.lock();
    if (quit_) break;
    if (woken_) continue;
    if (next) {
      clock.wait_until(lock, cv_, *next, [&] { return woken_ || quit_; });
    } else {
      cv_.wait(lock, [&] { return woken_ || quit_; });
    }
  }
  return true;
}

void QueueLoop::quit() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
}

namespace {
int g_quit_pipe[2] = {-1, -1};

extern "C" void note_quit_signal(int) {
  const int saved = errno;
  const char byte = 1;
  const ssize_t n = write(g_quit_pipe[1], &byte, 1);  // a full pipe has noted a quit already
  (void)n;
  errno = saved;
}
}  // namespace

void catch_quit_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_quit_pipe, O_CLOEXEC) != 0) return;
    fcntl(g_quit_pipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction sa {};
    sa.sa_handler = note_quit_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);  // the session's end (a logout) quits as the others do
  });
}

bool on_quit_signal(std::function<void()> on_quit) {
  if (g_quit_pipe[0] < 0) return false;
  try {
    named_thread("quit-signals", [on_quit = std::move(on_quit)] {
      // This thread takes the signals that no other thread of ours lets through.
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, SIGINT);
      sigaddset(&set, SIGTERM);
      sigaddset(&set, SIGHUP);
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      char byte = 0;
      while (read(g_quit_pipe[0], &byte, 1) != 1) {
      }
      on_quit();
    }).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace runtime
