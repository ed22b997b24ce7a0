// The process's one thread that iterates GLib's default main context: the process's main thread once the
// application claims it for its loop (the desktop shell's run_loop), otherwise (tests, tools) a thread of its
// own started on first use, whose loop is stopped and which is joined as the process exits.
//
// GTK runs its windows, the clipboard and this process's own accessibility bridge on the default main
// context, so GTK is used from that thread only. (The accessibility role reads other applications on a D-Bus
// connection of its own, apart from this context: see linux_accessibility.hpp.)
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace platform::glib {

// Makes the calling thread the main-context thread; it must then iterate the default context (GTK's loop).
// False when another thread is that thread already (the detached one started first).
bool claim_this_thread();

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
