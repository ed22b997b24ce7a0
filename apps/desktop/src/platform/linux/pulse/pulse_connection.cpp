#include "platform/linux/pulse/pulse_connection.hpp"

#include <utility>

namespace platform::pulse {

bool context_ready(pa_context* c) { return c && pa_context_get_state(c) == PA_CONTEXT_READY; }

namespace {
bool context_gone(pa_context* c) {
  const pa_context_state_t s = pa_context_get_state(c);
  return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED;
}

struct Timer {
  pa_threaded_mainloop* loop;
  bool fired = false;
};

void on_timer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata) {
  auto* t = static_cast<Timer*>(userdata);
  t->fired = true;
  pa_threaded_mainloop_signal(t->loop, 0);
}

void on_server_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);

void on_operation_state(pa_operation*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}
}  // namespace

Connection::Connection(std::string app_name, std::chrono::milliseconds timeout)
    : app_name_(std::move(app_name)), timeout_(timeout) {}

Connection::~Connection() {
  if (!loop_) return;
  pa_threaded_mainloop_lock(loop_);
  if (ctx_) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  pending_.clear();
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void Connection::start_loop() {
  std::call_once(started_, [this] {
    loop_ = pa_threaded_mainloop_new();
    if (loop_) pa_threaded_mainloop_set_name(loop_, "pulse-loop");  // libpulse's own thread
    if (loop_ && pa_threaded_mainloop_start(loop_) < 0) {
      pa_threaded_mainloop_free(loop_);
      loop_ = nullptr;
    }
  });
}

Connection::Lock Connection::lock() {
  start_loop();
  if (loop_) pa_threaded_mainloop_lock(loop_);
  return Lock(this);
}

Connection::Lock::~Lock() {
  if (conn_ && conn_->loop_) pa_threaded_mainloop_unlock(conn_->loop_);
}

pa_context* Connection::Lock::context() const { return conn_->ctx_; }
pa_threaded_mainloop* Connection::Lock::mainloop() const { return conn_->loop_; }

std::string Connection::Lock::last_error() const {
  if (!conn_->ctx_) return "not connected to the sound server";
  return pa_strerror(pa_context_errno(conn_->ctx_));
}

bool Connection::Lock::wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  pa_threaded_mainloop* loop = conn_->loop_;
  if (!loop || done()) return done();
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
  Timer timer{loop};
  struct timeval tv;
  pa_gettimeofday(&tv);
  pa_timeval_add(
      &tv, static_cast<pa_usec_t>(std::chrono::duration_cast<std::chrono::microseconds>(timeout).count()));
  pa_time_event* ev = api->time_new(api, &tv, on_timer, &timer);
  while (!done() && !timer.fired) pa_threaded_mainloop_wait(loop);
  api->time_free(ev);
  return done();
}

vq::Result<void> Connection::Lock::wait(pa_operation* op, std::string_view what) {
  if (!op) return vq::fail(vq::ErrorKind::unavailable, std::string(what) + ": " + last_error());
  pa_operation_set_state_callback(op, on_operation_state, conn_->loop_);
  const bool finished = wait_for([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
  const pa_operation_state_t state = pa_operation_get_state(op);
  if (!finished) pa_operation_cancel(op);
  pa_operation_set_state_callback(op, nullptr, nullptr);
  pa_operation_unref(op);
  if (!finished) {
    return vq::fail(vq::ErrorKind::deadline_exceeded,
                    std::string(what) + ": the sound server did not answer");
  }
  if (state != PA_OPERATION_DONE) {
    return vq::fail(vq::ErrorKind::unavailable, std::string(what) + ": " + last_error());
  }
  return {};
}

void Connection::signal() {
  if (loop_) pa_threaded_mainloop_signal(loop_, 0);
}

void Connection::on_context_state(pa_context* c, void* self) {
  auto* conn = static_cast<Connection*>(self);
  if (c == conn->ctx_) {
    if (pa_context_get_state(c) == PA_CONTEXT_READY) {
      ++conn->generation_;
      // Every change the server reports moves the stamp on, so values read before it are read again.
      pa_context_set_subscribe_callback(c, on_server_event, conn);
      if (pa_operation* op = pa_context_subscribe(
              c,
              static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE |
                                                  PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_CARD),
              nullptr, nullptr)) {
        pa_operation_unref(op);
      }
      auto waiting = std::exchange(conn->pending_, {});
      for (auto& fn : waiting) fn(c);
    } else if (context_gone(c)) {
      conn->pending_.clear();
    }
  }
  conn->signal();
}

vq::Result<void> Connection::begin_connect() {
  if (!loop_) return vq::fail(vq::ErrorKind::unavailable, "sound server main loop could not start");
  if (ctx_ && context_gone(ctx_)) {
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
  }
  if (ctx_) return {};
  ctx_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), app_name_.c_str());
  if (!ctx_) return vq::fail(vq::ErrorKind::unavailable, "sound server context could not be made");
  pa_context_set_state_callback(ctx_, on_context_state, this);
  if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    std::string why = pa_strerror(pa_context_errno(ctx_));
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
    return vq::fail(vq::ErrorKind::unavailable, "no sound server: " + why);
  }
  return {};
}

vq::Result<Connection::Lock> Connection::ready() {
  Lock l = lock();
  if (context_ready(ctx_)) return l;
  VQ_TRY_VOID(begin_connect());
  l.wait_for([this] { return !ctx_ || context_ready(ctx_) || context_gone(ctx_); });
  if (context_ready(ctx_)) return l;
  std::string why = ctx_ && context_gone(ctx_) ? l.last_error() : "the sound server did not answer";
  if (ctx_ && !context_gone(ctx_)) {
    // Still connecting after the time-out: give up on this attempt so the next one starts afresh.
    pa_context_set_state_callback(ctx_, nullptr, nullptr);
    pa_context_disconnect(ctx_);
    pa_context_unref(ctx_);
    ctx_ = nullptr;
    pending_.clear();
  }
  return vq::fail(vq::ErrorKind::unavailable, "no sound server: " + why);
}

void Connection::post_when_ready(std::function<void(pa_context*)> fn) {
  Lock l = lock();
  if (context_ready(ctx_)) {
    fn(ctx_);
    return;
  }
  if (!begin_connect()) return;
  pending_.push_back(std::move(fn));
}

namespace {
void on_server_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
  static_cast<Connection*>(self)->count_server_change();
}
}  // namespace

Connection& shared() {
  // Never destroyed: roles and their streams may be used until the very end of the process.
  static Connection* conn = new Connection();
  return *conn;
}

}  // namespace platform::pulse
