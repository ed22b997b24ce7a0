#include "platform/linux/linux_secret_store.hpp"

#include <libsecret/secret.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <variant>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/glib/glib_owners.hpp"

namespace platform {
namespace {

const SecretSchema* password_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "net.moorfen.voxquill.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

// GLib would auto-launch a session bus (dbus-launch) when none is configured; refuse instead.
vq::Result<void> check_session_bus() {
  if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr) return {};
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    const std::string socket = std::string(run) + "/bus";
    if (::access(socket.c_str(), F_OK) == 0) return {};
  }
  return vq::fail("the Secret Service is not available: no D-Bus session bus");
}

// A password libsecret hands over: wiped and freed with secret_password_free.
using PasswordPtr = vq::COwner<gchar, secret_password_free>;

std::string gerror_text(const GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  return text;
}

// One call in flight: the caller waits on it, the worker's callback completes it. Shared, so that a caller
// that gave up and a callback that comes late never touch freed memory.
struct Call {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  std::optional<std::string> secret;  // lookup result
  std::string error;
  glib::ObjectPtr<GCancellable> cancellable{g_cancellable_new()};

  // Inputs, owned here so they live as long as the call.
  std::string service, account, label, secret_in;

  void finish(bool success, std::optional<std::string> value, std::string err) {
    {
      std::lock_guard lock(mu);
      done = true;
      ok = success;
      secret = std::move(value);
      error = std::move(err);
    }
    cv.notify_all();
  }
};

using CallPtr = std::shared_ptr<Call>;

// Hands a CallPtr through a C callback's user data.
gpointer hold(const CallPtr& call) { return new CallPtr(call); }
CallPtr release(gpointer data) {
  std::unique_ptr<CallPtr> holder(static_cast<CallPtr*>(data));
  return *holder;
}

void on_lookup(GObject*, GAsyncResult* result, gpointer data) {
  CallPtr call = release(data);
  GError* raw_error = nullptr;
  PasswordPtr password(secret_password_lookup_finish(result, &raw_error));
  glib::ErrorPtr error(raw_error);
  if (error) {
    call->finish(false, std::nullopt, gerror_text(error.get()));
    return;
  }
  std::optional<std::string> value;
  if (password) value = std::string(password.get());
  call->finish(true, std::move(value), {});
}

void on_store(GObject*, GAsyncResult* result, gpointer data) {
  CallPtr call = release(data);
  GError* raw_error = nullptr;
  const gboolean ok = secret_password_store_finish(result, &raw_error);
  glib::ErrorPtr error(raw_error);
  if (error || !ok) {
    call->finish(false, std::nullopt, error ? gerror_text(error.get()) : "the item was not stored");
    return;
  }
  call->finish(true, std::nullopt, {});
}

void on_clear(GObject*, GAsyncResult* result, gpointer data) {
  CallPtr call = release(data);
  GError* raw_error = nullptr;
  (void)secret_password_clear_finish(result, &raw_error);  // FALSE without an error: there was no such item
  glib::ErrorPtr error(raw_error);
  if (error) {
    call->finish(false, std::nullopt, gerror_text(error.get()));
    return;
  }
  call->finish(true, std::nullopt, {});
}

class LinuxSecretStore final : public SecretStore {
 public:
  explicit LinuxSecretStore(SecretStoreTimeouts timeouts) : timeouts_(timeouts) {}

  ~LinuxSecretStore() override {
    if (!thread_.joinable()) return;
    g_main_context_invoke(
        context_.get(),
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    thread_.join();
  }

 protected:
  vq::Result<std::optional<std::string>> do_lookup(const std::string& service,
                                                   const std::string& account) override {
    auto call = std::make_shared<Call>();
    call->service = service;
    call->account = account;
    VQ_TRY_VOID(run(call, timeouts_.lookup, [](const CallPtr& c) {
      secret_password_lookup(password_schema(), c->cancellable.get(), on_lookup, hold(c), "service",
                             c->service.c_str(), "account", c->account.c_str(), nullptr);
    }));
    return std::move(call->secret);
  }

  vq::Result<void> do_store(const std::string& service, const std::string& account, const std::string& label,
                            const std::string& secret) override {
    auto call = std::make_shared<Call>();
    call->service = service;
    call->account = account;
    call->label = label;
    call->secret_in = secret;
    return run(call, timeouts_.change, [](const CallPtr& c) {
      secret_password_store(password_schema(), SECRET_COLLECTION_DEFAULT, c->label.c_str(),
                            c->secret_in.c_str(), c->cancellable.get(), on_store, hold(c), "service",
                            c->service.c_str(), "account", c->account.c_str(), nullptr);
    });
  }

  vq::Result<void> do_remove(const std::string& service, const std::string& account) override {
    auto call = std::make_shared<Call>();
    call->service = service;
    call->account = account;
    return run(call, timeouts_.change, [](const CallPtr& c) {
      secret_password_clear(password_schema(), c->cancellable.get(), on_clear, hold(c), "service",
                            c->service.c_str(), "account", c->account.c_str(), nullptr);
    });
  }

 private:
  using Start = void (*)(const CallPtr&);

  struct Job {
    CallPtr call;
    Start start;
  };

  void start_worker() {
    std::call_once(started_, [this] {
      context_.reset(g_main_context_new());
      loop_.reset(g_main_loop_new(context_.get(), FALSE));
      thread_ = runtime::named_thread("keyring", [this] {
        g_main_context_push_thread_default(context_.get());
        g_main_loop_run(loop_.get());
        g_main_context_pop_thread_default(context_.get());
      });
    });
  }

  // Starts the call on the worker and waits for it at most `timeout`.
  vq::Result<void> run(const CallPtr& call, std::chrono::milliseconds timeout, Start start) {
    VQ_TRY_VOID(check_session_bus());
    start_worker();
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          Job* job = static_cast<Job*>(data);
          job->start(job->call);
          return G_SOURCE_REMOVE;
        },
        new Job{call, start}, [](gpointer data) { delete static_cast<Job*>(data); });

    std::unique_lock lock(call->mu);
    if (!call->cv.wait_for(lock, timeout, [&] { return call->done; })) {
      lock.unlock();
      // The late answer, if one ever comes, is dropped by the callback.
      g_cancellable_cancel(call->cancellable.get());
      return vq::fail("the Secret Service did not answer within " + std::to_string(timeout.count()) + " ms");
    }
    if (!call->ok) return vq::fail("Secret Service: " + call->error);
    return {};
  }

  SecretStoreTimeouts timeouts_;
  std::once_flag started_;
  // Released after the worker has stopped (members go in reverse order): the loop, then its context.
  glib::MainContextPtr context_;
  glib::MainLoopPtr loop_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<SecretStore> make_linux_secret_store(SecretStoreTimeouts timeouts) {
  return std::make_unique<LinuxSecretStore>(timeouts);
}

}  // namespace platform
