#include "platform/linux/glib/main_context_thread.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/x11/x_display.hpp"

namespace platform::glib {

namespace {

std::atomic<std::thread::id> g_thread_id{};
std::mutex g_claim_mutex;
bool g_claimed = false;  // the process's main thread iterates the context

// The detached thread's loop, and whether it has ended (at the process's exit).
std::mutex g_loop_mutex;
std::condition_variable g_loop_ended_cv;
GMainLoop* g_loop = nullptr;
bool g_loop_ended = false;
std::atomic<bool> g_stopped{false};
// The thread itself, joined at the exit once its loop has ended (never destroyed: a static std::thread still
// joinable at the exit would end the process).
std::thread* g_loop_thread = nullptr;

bool claimed() {
  std::lock_guard lock(g_claim_mutex);
  return g_claimed;
}

bool thread_up() {
  {
    std::lock_guard lock(g_claim_mutex);
    if (g_claimed) return true;
  }
  static const bool up = [] {
    std::promise<void> running;
    auto fut = running.get_future();
    try {
      g_loop_thread = new std::thread(runtime::named_thread("glib-loop", [&running] {
        GMainContext* ctx = g_main_context_default();
        if (!g_main_context_acquire(ctx)) {
          running.set_value();
          return;
        }
        GMainLoop* loop = g_main_loop_new(ctx, FALSE);
        {
          std::lock_guard lock(g_loop_mutex);
          g_loop = loop;
        }
        g_thread_id = std::this_thread::get_id();
        running.set_value();
        g_main_loop_run(loop);  // until the process exits
        g_main_context_release(ctx);
        std::lock_guard lock(g_loop_mutex);
        g_loop_ended = true;
        g_loop_ended_cv.notify_all();
      }));
    } catch (const std::system_error&) {
      return false;
    }
    fut.wait();
    return g_thread_id.load() != std::thread::id{};
  }();
  return up;
}

struct Job {
  std::function<void()> f;
  std::promise<void> done;
};

void queue(std::shared_ptr<Job> job) {
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(p);
        j->f();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(std::move(job)),
      [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
}

// Ends the detached thread's loop as the process exits, before the exit handlers that libraries registered
// while GTK started (the accessibility bridge closes its bus connection in one) pull things away from
// under a dispatch still running there. Jobs asked for after this are refused.
void stop_detached_loop() {
  if (on_main_context_thread()) return;
  g_stopped = true;
  std::unique_lock lock(g_loop_mutex);
  if (!g_loop || g_loop_ended) return;
  g_main_context_invoke(
      g_main_context_default(),
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_loop);
  // A dispatch that hangs must not hang the exit with it.
  const bool ended = g_loop_ended_cv.wait_for(lock, std::chrono::seconds(5), [] { return g_loop_ended; });
  lock.unlock();
  // The thread is not over with its loop: its thread-local data (GLib's among them) is freed after that.
  // Those frees must not run beside the exit handlers that follow, which take GLib's state apart.
  if (ended && g_loop_thread && g_loop_thread->joinable()) g_loop_thread->join();
}

}  // namespace

bool claim_this_thread() {
  std::lock_guard lock(g_claim_mutex);
  if (g_claimed) return on_main_context_thread();
  if (g_thread_id.load() != std::thread::id{}) return false;
  if (!g_main_context_acquire(g_main_context_default())) return false;
  g_thread_id = std::this_thread::get_id();
  g_claimed = true;
  return true;
}

bool on_main_context_thread() {
  const auto id = g_thread_id.load();
  return id != std::thread::id{} && id == std::this_thread::get_id();
}

bool run_on_main_context(std::function<void()> job, std::optional<std::chrono::milliseconds> wait) {
  if (on_main_context_thread()) {
    job();
    return true;
  }
  if (g_stopped || !thread_up()) return false;
  auto j = std::make_shared<Job>();
  j->f = std::move(job);
  auto fut = j->done.get_future();
  queue(std::move(j));
  if (!wait) {
    fut.wait();
    return true;
  }
  return fut.wait_for(*wait) == std::future_status::ready;
}

void post_to_main_context(std::function<void()> job) {
  if (on_main_context_thread()) {
    job();
    return;
  }
  if (g_stopped || !thread_up()) return;
  auto j = std::make_shared<Job>();
  j->f = std::move(job);
  queue(std::move(j));
}

bool gtk_ready() {
  // GTK opens the display and joins the accessibility bus on first use; a loaded machine may take a while.
  static const bool ready = call_on_main_context<bool>(
                                [] {
                                  x11::init_x_threads();  // before GTK opens its display
                                  const bool up = gtk_init_check(nullptr, nullptr) == TRUE;
                                  // Registered after GTK's own: run before them.
                                  if (up && !claimed()) std::atexit(stop_detached_loop);
                                  return up;
                                },
                                std::chrono::seconds(5))
                                .value_or(false);
  return ready;
}

}  // namespace platform::glib
