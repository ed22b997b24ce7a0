// The accessibility thread: the one thread that calls libatspi, iterating a GLib main context of its own to
// which libatspi's connections (the accessibility bus and the direct connections to applications) are bound.
// It is never the GTK thread, so a reply that the GTK thread owes (our own windows' accessibility tree,
// served there) never waits on itself, and an application that stops answering holds up this thread only: the
// GTK thread never waits for it (main_context_thread.hpp). Thread rules: any thread; jobs run one at a time,
// in the order posted, on the accessibility thread.
#pragma once

#include <chrono>
#include <functional>

#include <glib.h>

namespace platform::glib {

// True on the accessibility thread.
bool on_a11y_thread();

// Runs `job` on the accessibility thread (started on first use; inline when already on it). False when it did
// not finish within `wait` (it still runs later, so it must own what it touches) or the thread could not
// start.
bool run_on_a11y_thread(std::function<void()> job, std::chrono::milliseconds wait);

// Queues `job` there without waiting (inline when already on it).
void post_to_a11y_thread(std::function<void()> job);

// The thread's main context (nothing when the thread could not start).
GMainContext* a11y_context();

// Runs after every iteration of the thread's loop (set once, from a job of the thread).
void set_a11y_after_iteration(std::function<void()> hook);

}  // namespace platform::glib
