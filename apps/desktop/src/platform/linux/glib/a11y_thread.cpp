#include "platform/linux/glib/a11y_thread.hpp"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace platform::glib {

namespace {

struct Loop {
  GMainContext* ctx = nullptr;  // for the life of the process
  std::thread::id id;
  std::function<void()> after;  // on the thread only
};

Loop* loop() {
  static Loop* const l = []() -> Loop* {
    auto* made = new Loop;
    made->ctx = g_main_context_new();
    std::promise<bool> running;
    auto fut = running.get_future();
    try {
      std::thread([made, &running] {
        g_main_context_push_thread_default(made->ctx);
        if (!g_main_context_acquire(made->ctx)) {
          running.set_value(false);
          return;
        }
        made->id = std::this_thread::get_id();
        running.set_value(true);
        for (;;) {
          g_main_context_iteration(made->ctx, TRUE);
          if (made->after) made->after();
        }
      }).detach();
    } catch (const std::system_error&) {
      return nullptr;
    }
    return fut.get() ? made : nullptr;
  }();
  return l;
}

struct Job {
  std::function<void()> f;
  std::promise<void> done;
};

void queue(Loop* l, std::shared_ptr<Job> job) {
  g_main_context_invoke_full(
      l->ctx, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(p);
        j->f();
        j->done.set_value();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Job>(std::move(job)),
      [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
}

}  // namespace

bool on_a11y_thread() {
  Loop* l = loop();
  return l && l->id == std::this_thread::get_id();
}

bool run_on_a11y_thread(std::function<void()> job, std::chrono::milliseconds wait) {
  Loop* l = loop();
  if (!l) return false;
  if (l->id == std::this_thread::get_id()) {
    job();
    return true;
  }
  auto j = std::make_shared<Job>();
  j->f = std::move(job);
  auto fut = j->done.get_future();
  queue(l, std::move(j));
  return fut.wait_for(wait) == std::future_status::ready;
}

void post_to_a11y_thread(std::function<void()> job) {
  Loop* l = loop();
  if (!l) return;
  if (l->id == std::this_thread::get_id()) {
    job();
    return;
  }
  auto j = std::make_shared<Job>();
  j->f = std::move(job);
  queue(l, std::move(j));
}

GMainContext* a11y_context() {
  Loop* l = loop();
  return l ? l->ctx : nullptr;
}

void set_a11y_after_iteration(std::function<void()> hook) {
  Loop* l = loop();
  if (l && l->id == std::this_thread::get_id()) l->after = std::move(hook);
}

}  // namespace platform::glib
