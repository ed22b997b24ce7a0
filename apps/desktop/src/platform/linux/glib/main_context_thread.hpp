// The process's one thread that iterates GLib's default main context.
//
// libatspi binds the accessibility bus and every direct connection it opens to an application to the default
// main context, and GTK runs its windows and the clipboard there too. Whichever thread iterates that context
// dispatches those connections, so libatspi and GTK are used from that thread only: a libatspi call made on
// another thread races the dispatching thread for its own reply (the other thread takes it off the socket and
// the caller then waits, with nothing more to read, until its time-out).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::glib {

// True when the calling thread is the main-context thread.
bool on_main_context_thread();

// Runs `job` on the main-context thread (started on first use; inline when already on it). With a wait, false
// when the job did not finish within it (it still runs later, so it must own what it touches); without one,
// false only when the thread could not start.
bool run_on_main_context(std::function<void()> job,
                         std::optional<std::chrono::milliseconds> wait = std::nullopt);

// Queues `job` on the main-context thread without waiting (inline when already on it).
void post_to_main_context(std::function<void()> job);

// `f`'s result from the main-context thread, or nothing (see run_on_main_context).
template <class R>
std::optional<R> call_on_main_context(std::function<R()> f,
                                      std::optional<std::chrono::milliseconds> wait = std::nullopt) {
  auto out = std::make_shared<std::optional<R>>();
  if (!run_on_main_context([out, f = std::move(f)] { *out = f(); }, wait)) return std::nullopt;
  return std::move(*out);
}

// GTK, initialised once on the main-context thread; false when it cannot open the display.
bool gtk_ready();

}  // namespace platform::glib
