#include "platform/linux/linux_accessibility.hpp"

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "platform/linux/a11y_bus.hpp"
#include "platform/linux/glib/glib_owners.hpp"
#include "voxquill/unicode.hpp"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Each D-Bus call ends at this time-out; a whole read (several calls) ends at READ_BOUND.
constexpr std::chrono::milliseconds CALL_TIMEOUT{1000};
constexpr std::chrono::milliseconds READ_BOUND{2000};
// A lookup across applications stops waiting when none has answered for this long.
constexpr std::chrono::milliseconds STRAGGLE{250};
// Making an application's direct connection (asking its address, then connecting) waits at most this long
// for each step; the bus serves the read meanwhile.
constexpr std::chrono::milliseconds CONNECT_BOUND{250};
// How long a wait goes on past its bound for the answers of calls that were cancelled or ran out their
// time-out: GDBus hands each back at once then, and this only keeps a wait whose answers never came from
// lasting for good (what they hold is left to them).
constexpr std::chrono::milliseconds SETTLE_GRACE{500};
constexpr int MAX_DEPTH = 40;
constexpr int MAX_VISITED = 4000;
constexpr int MAX_CHILDREN = 512;

constexpr const char* REGISTRY = "org.a11y.atspi.Registry";
constexpr const char* ROOT_PATH = "/org/a11y/atspi/accessible/root";
constexpr const char* NULL_PATH = "/org/a11y/atspi/null";
constexpr const char* ACCESSIBLE = "org.a11y.atspi.Accessible";
constexpr const char* TEXT = "org.a11y.atspi.Text";
constexpr const char* EDITABLE_TEXT = "org.a11y.atspi.EditableText";

using VariantPtr = vq::COwner<GVariant, g_variant_unref>;

// An object on the accessibility bus: the connection that serves it and its path.
struct Ref {
  std::string bus;
  std::string path;
  bool operator==(const Ref&) const = default;
};

struct Node final : AxNode {
  explicit Node(Ref r) : ref(std::move(r)) {}
  Ref ref;
};

const Ref* ref_of(const AxElement& e) {
  auto* n = dynamic_cast<const Node*>(e.get());
  return n ? &n->ref : nullptr;
}

AxElement wrap(std::optional<Ref> r) {
  if (!r) return nullptr;
  return std::make_shared<Node>(std::move(*r));
}

// The end of the read under way on this thread: every call of a read shares its bound.
thread_local std::optional<Clock::time_point> t_read_end;
// Set once a read found no accessibility bus: its further calls do not look again.
thread_local bool t_no_bus = false;

struct ReadScope {
  // A read within `bound` at most; inside a read under way, the shorter of its end and `bound` from now, and
  // never past the caller's own bound (AxBound), until this scope ends.
  explicit ReadScope(std::chrono::milliseconds bound = READ_BOUND)
      : outer(t_read_end.has_value()), before(t_read_end) {
    auto end = Clock::now() + std::min(bound, READ_BOUND);
    if (const auto left = AxBound::left()) end = std::min(end, Clock::now() + *left);
    t_read_end = outer ? std::min(*t_read_end, end) : end;
  }
  ~ReadScope() {
    t_read_end = before;
    if (outer) return;
    t_no_bus = false;
  }
  bool outer;
  std::optional<Clock::time_point> before;
};

// The process's own connection to the accessibility bus, apart from the one GTK's accessibility bridge
// uses: its messages are read and written on GDBus's worker thread, and a blocking call waits on its
// caller's thread only, so no main context (GTK's or another) ever waits for an application.
class Bus {
 public:
  // The connection, made (again) when there is none or it closed; nothing without an accessibility bus.
  glib::ObjectPtr<GDBusConnection> get() {
    std::lock_guard lock(mu_);
    if (conn_ && !g_dbus_connection_is_closed(conn_.get()))
      return glib::ObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(conn_.get())));
    conn_.reset();
    auto address = a11y_bus_address();
    if (!address) return {};
    GError* raw = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    glib::ErrorPtr error(raw);
    if (!c) return {};
    g_dbus_connection_set_exit_on_close(c, FALSE);
    conn_.reset(c);
    return glib::ObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(c)));
  }

 private:
  std::mutex mu_;
  glib::ObjectPtr<GDBusConnection> conn_;
};

Bus& bus() {
  static auto* b = new Bus();  // outlives every caller
  return *b;
}

// Dispatches what is still ready in a read's own main context before the read lets it go. A cancel queues
// an idle source there for every call whose cancel handler is still connected, and a call's handler can
// still be connected after its reply was handled (GDBus may disconnect it on its worker thread only after
// handing the reply over); each such source holds its call's task, which holds the context, so left
// undispatched they keep the context and its wake-up descriptor for good: a few every paste.
void drain(GMainContext* ctx) {
  while (g_main_context_iteration(ctx, FALSE)) {
  }
}

// The time-out of a call made now: its own, cut to what is left of the read's bound; nothing once that
// passed.
std::optional<std::chrono::milliseconds> time_left() {
  auto timeout = CALL_TIMEOUT;
  if (t_read_end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*t_read_end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    timeout = std::min(timeout, left);
  }
  return timeout;
}

void sink(GVariant* args) {
  if (args) g_variant_unref(g_variant_ref_sink(args));
}

// Whether a call to this connection name (null: the peer of a direct connection) and object path can be
// made: GLib refuses any other (with a critical warning, and without ever calling back), and both may come
// from an application's tree, which can hold anything.
bool callable(const char* dest, const std::string& path) {
  return (!dest || g_dbus_is_name(dest)) && g_variant_is_object_path(path.c_str());
}

// The end of a wait for the answers of calls made in the read under way: all have run out their time-out by
// then.
Clock::time_point settle_by() {
  return (t_read_end ? *t_read_end : Clock::now() + READ_BOUND) + SETTLE_GRACE;
}

// The connections that let a call run out its time-out or were given up on, until one of their calls is
// answered again: a lookup across applications does not wait for them (see `active_windows_of_all`).
class Unanswered {
 public:
  void note(const std::string& bus, const GError* error) {
    const bool timed_out = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (!timed_out && error) return;  // another failure says nothing of the application's loop
    std::lock_guard lock(mu_);
    if (timed_out)
      names_.insert(bus);
    else if (!names_.empty())
      names_.erase(bus);
  }
  void mark(const std::string& bus) {
    std::lock_guard lock(mu_);
    names_.insert(bus);
  }
  bool has(const std::string& bus) {
    std::lock_guard lock(mu_);
    return names_.count(bus) > 0;
  }
  void forget(const std::string& bus) {
    std::lock_guard lock(mu_);
    names_.erase(bus);
  }

 private:
  std::mutex mu_;
  std::unordered_set<std::string> names_;
};

Unanswered& unanswered() {
  static auto* u = new Unanswered();  // outlives every caller
  return *u;
}

// A blocking call on `conn` (a direct connection when `dest` is null), within its own time-out and what is
// left of the read's bound; nothing when it failed or the bound has passed.
VariantPtr call_on(GDBusConnection* conn, const std::string& bus, const char* dest, const std::string& path,
                   const char* iface, const char* method, GVariant* args, const char* reply_type,
                   std::chrono::milliseconds cap = CALL_TIMEOUT) {
  auto timeout = time_left();
  if (timeout) timeout = std::min(*timeout, cap);
  if (!timeout || !conn || !callable(dest, path)) {
    sink(args);
    return {};
  }
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, dest, path.c_str(), iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(std::max<std::int64_t>(timeout->count(), 1)), nullptr,
      &raw);
  glib::ErrorPtr error(raw);
  unanswered().note(bus, error.get());
  return VariantPtr(reply);
}

// The connection to the accessibility bus for this read; nothing without one.
glib::ObjectPtr<GDBusConnection> bus_for_read() {
  if (t_no_bus) return {};
  auto c = bus().get();
  if (!c && t_read_end) t_no_bus = true;
  return c;
}

// Whether an application's peer-to-peer address is one we connect to: a local socket by path or abstract
// name, nothing else (no TCP, no program to run, no list of addresses).
bool acceptable_direct_address(std::string_view address) {
  if (address.find(';') != std::string_view::npos) return false;
  return address.starts_with("unix:path=/") || address.starts_with("unix:abstract=");
}

// The process at the other end of a connection's local socket, else nothing.
std::optional<std::int32_t> socket_peer_pid(GDBusConnection* c) {
  GIOStream* stream = g_dbus_connection_get_stream(c);
  if (!G_IS_SOCKET_CONNECTION(stream)) return std::nullopt;
  GSocket* socket = g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream));
  GError* raw = nullptr;
  glib::ObjectPtr<GCredentials> creds(g_socket_get_credentials(socket, &raw));
  glib::ErrorPtr error(raw);
  if (!creds) return std::nullopt;
  const pid_t pid = g_credentials_get_unix_pid(creds.get(), nullptr);
  if (pid <= 0) return std::nullopt;
  return static_cast<std::int32_t>(pid);
}

std::optional<std::int32_t> connection_pid(const std::string& name);

// Direct connections to applications: AT-SPI applications serve their objects on a socket of their own too
// (GetApplicationBusAddress), and a call there skips the bus daemon's two hops. One attempt per application,
// made within the read's bound; the address must be a local socket and the process at its other end the one
// that owns the application's name on the bus, else the bus is used as before.
class Direct {
 public:
  // The application's direct connection, made now if it was not tried yet (not while the application lets
  // its calls time out).
  glib::ObjectPtr<GDBusConnection> get(const std::string& name) {
    if (!g_dbus_is_unique_name(name.c_str())) return {};
    if (unanswered().has(name)) return existing(name);
    {
      std::lock_guard lock(mu_);
      auto& e = map_[name];
      if (e.conn && !g_dbus_connection_is_closed(e.conn.get()))
        return glib::ObjectPtr<GDBusConnection>(static_cast<GDBusConnection*>(g_object_ref(e.conn.get())));
      if (e.tried) return {};
      e.tried = true;
    }
    bool again = false;
    auto c = connect(name, again);
    std::lock_guard lock(mu_);
    auto it = map_.find(name);
    if (it == map_.end()) return {};  // forgotten meanwhile
    if (!c) {
      it->second.tried = !again;
      return {};
    }
    it->second.conn.reset(static_cast<GDBusConnection*>(g_object_ref(c.get())));
    return c;
  }

  // The application's direct connection if one is made (never waits for one).
  glib::ObjectPtr<GDBusConnection> existing(const std::string& name) {
    std::lock_guard lock(mu_);
    auto it = map_.find(name);
    if (it == map_.end() || !it->second.conn || g_dbus_connection_is_closed(it->second.conn.get())) return {};
    return glib::ObjectPtr<GDBusConnection>(
        static_cast<GDBusConnection*>(g_object_ref(it->second.conn.get())));
  }

  void forget(const std::string& name) {
    glib::ObjectPtr<GDBusConnection> closing;
    {
      std::lock_guard lock(mu_);
      auto it = map_.find(name);
      if (it == map_.end()) return;
      closing = std::move(it->second.conn);
      map_.erase(it);
    }
    if (closing) g_dbus_connection_close(closing.get(), nullptr, nullptr, nullptr);
  }

 private:
  struct Entry {
    bool tried = false;
    glib::ObjectPtr<GDBusConnection> conn;
  };

  struct Connecting {
    bool done = false;
    GDBusConnection* conn = nullptr;
  };

  // `again`: the application did not answer, so a later read may try once more.
  static glib::ObjectPtr<GDBusConnection> connect(const std::string& name, bool& again) {
    auto on_bus = bus_for_read();
    if (!on_bus) {
      again = true;
      return {};
    }
    auto v = call_on(on_bus.get(), name, name.c_str(), ROOT_PATH, "org.a11y.atspi.Application",
                     "GetApplicationBusAddress", nullptr, "(s)", CONNECT_BOUND);
    if (!v) {
      again = true;
      return {};
    }
    const gchar* address = nullptr;
    g_variant_get(v.get(), "(&s)", &address);
    if (!address || !acceptable_direct_address(address)) return {};
    const auto pid = connection_pid(name);
    if (!pid) return {};
    auto timeout = time_left();
    if (!timeout) return {};
    timeout = std::min(*timeout, CONNECT_BOUND);

    // Connecting authenticates with the application, which may not answer: bounded and cancelled then.
    glib::MainContextPtr ctx(g_main_context_new());
    glib::ObjectPtr<GCancellable> cancel(g_cancellable_new());
    auto* state = new Connecting();
    g_main_context_push_thread_default(ctx.get());
    g_dbus_connection_new_for_address(
        address, G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT, nullptr, cancel.get(),
        [](GObject*, GAsyncResult* result, gpointer data) {
          auto* st = static_cast<Connecting*>(data);
          GError* raw = nullptr;
          st->conn = g_dbus_connection_new_for_address_finish(result, &raw);
          glib::ErrorPtr error(raw);
          st->done = true;
        },
        state);
    const auto until = Clock::now() + *timeout;
    bool cancelled = false;
    while (!state->done) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 && !cancelled) {
        g_cancellable_cancel(cancel.get());
        cancelled = true;
      }
      // A connection that did not end once cancelled is given up on: its answer, should it ever come, is
      // dispatched nowhere (the context is ours alone), and its state stays with it.
      if (cancelled && left + SETTLE_GRACE <= std::chrono::milliseconds::zero()) break;
      GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<std::int64_t>(left.count(), 10)));
      g_source_set_callback(
          timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, ctx.get());
      g_main_context_iteration(ctx.get(), TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
    drain(ctx.get());
    g_main_context_pop_thread_default(ctx.get());
    if (!state->done) return {};
    glib::ObjectPtr<GDBusConnection> c(state->conn);
    delete state;
    if (!c) return {};
    g_dbus_connection_set_exit_on_close(c.get(), FALSE);
    if (socket_peer_pid(c.get()) != pid) {
      g_dbus_connection_close(c.get(), nullptr, nullptr, nullptr);
      return {};
    }
    return c;
  }

  std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
};

Direct& direct() {
  static auto* d = new Direct();  // outlives every caller
  return *d;
}

// One call, within its own time-out and what is left of the read's bound; nothing when it failed or the
// bound has passed. An application's objects are asked over its direct connection once there is one.
VariantPtr call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                GVariant* args, const char* reply_type) {
  auto on_bus = bus_for_read();
  if (!on_bus) {
    sink(args);
    return {};
  }
  if (auto peer = direct().get(dest))
    return call_on(peer.get(), dest, nullptr, path, iface, method, args, reply_type);
  return call_on(on_bus.get(), dest, dest.c_str(), path, iface, method, args, reply_type);
}

// Calls in flight together on the connection, their replies handled on the caller's thread as they come (in a
// main context of the batch's own, never GTK's): a walk asks a whole level of a tree at once instead of one
// object after another. Each call ends at its own time-out and what is left of the read's bound; a batch
// left early cancels what is still out and drops those replies. A call that cannot be made (a name or path
// an application gave that is none) answers nothing at once, and no wait outlasts the read's bound by more
// than SETTLE_GRACE: a reply that has not come by then is never waited for.
class Batch {
 public:
  using Reply = std::function<void(GVariant*)>;  // null: no answer

  Batch()
      : ctx_(g_main_context_new()),
        cancel_(g_cancellable_new()),
        conn_(bus_for_read()),
        gone_(std::make_shared<bool>(false)) {
    g_main_context_push_thread_default(ctx_.get());
  }
  ~Batch() {
    if (out_ > 0) g_cancellable_cancel(cancel_.get());
    wait({}, Clock::now() + SETTLE_GRACE);
    *gone_ = true;  // a reply dispatched from here on finds no batch
    drain(ctx_.get());
    g_main_context_pop_thread_default(ctx_.get());
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  void send(const Ref& r, const char* iface, const char* method, GVariant* args, const char* reply_type,
            Reply done) {
    const auto timeout = time_left();
    auto peer = direct().existing(r.bus);  // a batch never waits for a connection to be made
    if (!conn_ || !timeout || !callable(peer ? nullptr : r.bus.c_str(), r.path)) {
      sink(args);
      done(nullptr);
      return;
    }
    auto* pending = new Pending{this, gone_, r.bus, std::move(done)};
    ++out_;
    g_dbus_connection_call(peer ? peer.get() : conn_.get(), peer ? nullptr : r.bus.c_str(), r.path.c_str(),
                           iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           static_cast<int>(std::max<std::int64_t>(timeout->count(), 1)), cancel_.get(),
                           &Batch::on_reply, pending);
  }

  // Handles replies until none is out, `enough` holds or `until` has come (at the latest the read's bound
  // and SETTLE_GRACE).
  void wait(const std::function<bool()>& enough = {}, std::optional<Clock::time_point> until = {}) {
    const auto end = until ? std::min(*until, settle_by()) : settle_by();
    while (out_ > 0 && !(enough && enough())) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return;
      GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
      g_source_set_callback(
          timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
      g_source_attach(timer, ctx_.get());
      g_main_context_iteration(ctx_.get(), TRUE);
      g_source_destroy(timer);
      g_source_unref(timer);
    }
  }

  int out() const { return out_; }

 private:
  struct Pending {
    Batch* batch;
    std::shared_ptr<bool> gone;
    std::string bus;
    Reply done;
  };

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> p(static_cast<Pending*>(data));
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    glib::ErrorPtr error(raw);
    if (*p->gone) return;
    Batch& b = *p->batch;
    --b.out_;
    if (g_cancellable_is_cancelled(b.cancel_.get())) return;
    unanswered().note(p->bus, error.get());
    p->done(reply.get());
  }

  glib::MainContextPtr ctx_;
  glib::ObjectPtr<GCancellable> cancel_;
  glib::ObjectPtr<GDBusConnection> conn_;
  std::shared_ptr<bool> gone_;
  int out_ = 0;
};

VariantPtr call(const Ref& r, const char* iface, const char* method, GVariant* args, const char* reply_type) {
  return call(r.bus, r.path, iface, method, args, reply_type);
}

// A property of an object's interface, unboxed.
VariantPtr property(const Ref& r, const char* iface, const char* name) {
  auto v = call(r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)");
  if (!v) return {};
  GVariant* inner = nullptr;
  g_variant_get(v.get(), "(v)", &inner);
  return VariantPtr(inner);
}

// An object reference; one with no connection name (as a direct connection may give) is on `bus`. Nothing
// for one whose name is not a connection name or whose path is not an object path: an application's tree
// can hold anything, and neither could be asked.
std::optional<Ref> ref_from(GVariant* so, const std::string& bus) {
  const gchar* name = nullptr;
  const gchar* path = nullptr;
  g_variant_get(so, "(&s&o)", &name, &path);
  if (!name || !path || std::string_view(path) == NULL_PATH || !g_variant_is_object_path(path))
    return std::nullopt;
  if (!*name) {
    if (bus.empty()) return std::nullopt;
    return Ref{bus, path};
  }
  if (!g_dbus_is_name(name)) return std::nullopt;
  return Ref{name, path};
}

// The children listed in a GetChildren reply, at most MAX_CHILDREN.
std::vector<Ref> refs_in(GVariant* reply, const std::string& bus) {
  std::vector<Ref> out;
  if (!reply) return out;
  GVariant* list = g_variant_get_child_value(reply, 0);
  const gsize n = std::min<gsize>(g_variant_n_children(list), MAX_CHILDREN);
  for (gsize i = 0; i < n; ++i) {
    GVariant* child = g_variant_get_child_value(list, i);
    if (auto c = ref_from(child, bus)) out.push_back(std::move(*c));
    g_variant_unref(child);
  }
  g_variant_unref(list);
  return out;
}

std::vector<Ref> children_of(const Ref& r) {
  auto v = call(r, ACCESSIBLE, "GetChildren", nullptr, "(a(so))");
  return refs_in(v.get(), r.bus);
}

// The states of a GetState reply as AT-SPI's two words of bits.
std::uint64_t state_bits(GVariant* reply) {
  GVariant* list = g_variant_get_child_value(reply, 0);
  std::uint64_t bits = 0;
  const gsize n = std::min<gsize>(g_variant_n_children(list), 2);
  for (gsize i = 0; i < n; ++i) {
    GVariant* word = g_variant_get_child_value(list, i);
    bits |= static_cast<std::uint64_t>(g_variant_get_uint32(word)) << (32 * i);
    g_variant_unref(word);
  }
  g_variant_unref(list);
  return bits;
}

// The object's states; nothing when it did not answer.
std::optional<std::uint64_t> states_of(const Ref& r) {
  auto v = call(r, ACCESSIBLE, "GetState", nullptr, "(au)");
  if (!v) return std::nullopt;
  return state_bits(v.get());
}

void ask_states(Batch& batch, const Ref& r, std::optional<std::uint64_t>& into) {
  batch.send(r, ACCESSIBLE, "GetState", nullptr, "(au)", [&into](GVariant* v) {
    if (v) into = state_bits(v);
  });
}

bool has(std::uint64_t states, AtspiStateType s) { return (states >> static_cast<unsigned>(s)) & 1U; }

bool has_state(const Ref& r, AtspiStateType s) {
  auto st = states_of(r);
  return st && has(*st, s);
}

// What an object's role and interfaces were when first read. Neither changes during an object's life, and a
// connection's name is never given to another, so they are asked once per object; an application's entries
// go when it leaves the registry's list. The cache starts afresh past MAX_FACTS objects.
class Facts {
 public:
  std::optional<AtspiRole> role(const Ref& r) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key(r));
    return it == map_.end() ? std::nullopt : it->second.role;
  }
  void set_role(const Ref& r, AtspiRole role) {
    std::lock_guard lock(mu_);
    entry(r).role = role;
  }
  std::optional<std::vector<std::string>> interfaces(const Ref& r) {
    std::lock_guard lock(mu_);
    auto it = map_.find(key(r));
    return it == map_.end() ? std::nullopt : it->second.interfaces;
  }
  void set_interfaces(const Ref& r, std::vector<std::string> list) {
    std::lock_guard lock(mu_);
    entry(r).interfaces = std::move(list);
  }
  void forget(const std::string& bus) {
    std::lock_guard lock(mu_);
    std::erase_if(map_, [&](const auto& kv) { return kv.first.compare(0, bus.size() + 1, bus + '\n') == 0; });
  }

 private:
  static constexpr size_t MAX_FACTS = 20000;
  struct Entry {
    std::optional<AtspiRole> role;
    std::optional<std::vector<std::string>> interfaces;
  };
  static std::string key(const Ref& r) { return r.bus + '\n' + r.path; }
  Entry& entry(const Ref& r) {
    if (map_.size() >= MAX_FACTS) map_.clear();
    return map_[key(r)];
  }
  std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
};

Facts& facts() {
  static auto* f = new Facts();  // outlives every caller
  return *f;
}

std::optional<AtspiRole> role_of(const Ref& r) {
  if (auto known = facts().role(r)) return known;
  auto v = call(r, ACCESSIBLE, "GetRole", nullptr, "(u)");
  if (!v) return std::nullopt;
  guint32 role = 0;
  g_variant_get(v.get(), "(u)", &role);
  facts().set_role(r, static_cast<AtspiRole>(role));
  return static_cast<AtspiRole>(role);
}

bool has_interface(const Ref& r, const char* iface) {
  auto list = facts().interfaces(r);
  if (!list) {
    auto v = call(r, ACCESSIBLE, "GetInterfaces", nullptr, "(as)");
    if (!v) return false;
    gchar** names = nullptr;
    g_variant_get(v.get(), "(^as)", &names);
    glib::StrvPtr own(names);
    list.emplace();
    for (gchar** n = names; n && *n; ++n) list->emplace_back(*n);
    facts().set_interfaces(r, *list);
  }
  return std::find(list->begin(), list->end(), std::string_view(iface)) != list->end();
}

std::optional<std::string> attribute(const Ref& r, const char* key) {
  auto v = call(r, ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})");
  if (!v) return std::nullopt;
  GVariant* dict = g_variant_get_child_value(v.get(), 0);
  std::optional<std::string> out;
  const gchar* value = nullptr;
  if (g_variant_lookup(dict, key, "&s", &value) && value) out = value;
  g_variant_unref(dict);
  return out;
}

std::optional<std::int32_t> connection_pid(const std::string& name) {
  auto v = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  if (!v) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(v.get(), "(u)", &pid);
  return static_cast<std::int32_t>(pid);
}

std::optional<std::string> text_of(const Ref& r) {
  if (!has_interface(r, TEXT)) return std::nullopt;
  auto v = call(r, TEXT, "GetText", g_variant_new("(ii)", 0, -1), "(s)");
  if (!v) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(v.get(), "(&s)", &s);
  return std::string(s ? s : "");
}

std::optional<gint> n_selections(const Ref& r) {
  auto v = call(r, TEXT, "GetNSelections", nullptr, "(i)");
  if (!v) return std::nullopt;
  gint n = 0;
  g_variant_get(v.get(), "(i)", &n);
  return n;
}

std::optional<std::pair<gint, gint>> selection(const Ref& r, gint i) {
  auto v = call(r, TEXT, "GetSelection", g_variant_new("(i)", i), "(ii)");
  if (!v) return std::nullopt;
  gint s = 0, e = 0;
  g_variant_get(v.get(), "(ii)", &s, &e);
  return std::pair{s, e};
}

bool answered_true(VariantPtr v) {
  if (!v) return false;
  gboolean ok = FALSE;
  g_variant_get(v.get(), "(b)", &ok);
  return ok;
}

// The text of the first selection; empty with none (a caret only); nothing without a text interface or when
// a read fails.
std::optional<std::string> selected_text_of(const Ref& r) {
  if (!has_interface(r, TEXT)) return std::nullopt;
  auto n = n_selections(r);
  if (!n) return std::nullopt;
  if (*n <= 0) return std::string();
  auto sel = selection(r, 0);
  if (!sel) return std::nullopt;
  if (sel->second <= sel->first) return std::string();
  auto v = call(r, TEXT, "GetText", g_variant_new("(ii)", sel->first, sel->second), "(s)");
  if (!v) return std::nullopt;
  const gchar* s = nullptr;
  g_variant_get(v.get(), "(&s)", &s);
  return std::string(s ? s : "");
}

// The first active one of these top-levels, their states asked all at once; else nothing.
std::optional<Ref> first_active(const std::vector<Ref>& windows) {
  std::vector<std::optional<std::uint64_t>> states(windows.size());
  {
    Batch batch;
    for (size_t i = 0; i < windows.size(); ++i) ask_states(batch, windows[i], states[i]);
    batch.wait();
  }
  for (size_t i = 0; i < windows.size(); ++i)
    if (states[i] && has(*states[i], ATSPI_STATE_ACTIVE)) return windows[i];
  return std::nullopt;
}

// The application's active top-level, else nothing.
std::optional<Ref> active_window(const Ref& app) { return first_active(children_of(app)); }

// A walk of accessible trees for their deepest focused object. Every object is asked for its states and
// children at once, and the children of an object are asked as soon as both answered, without waiting for the
// rest of its level; hidden parts of a tree hold no focus, so the children of an object neither showing nor
// focused are not followed (a focused object may pass its focus on: WebKit's scrolled page root is focused
// without showing). A tree embedded from another process (an AT-SPI socket, as GTK 3's web view is: its
// page's tree lives in the web process) is followed too: the socket lists no children and shows no states,
// and answers its plug as its child at index 0; the plug is walked whatever its states, and below it an
// object that is only visible is followed as well (WebKit leaves a page's containers without the showing
// state now and then, the focused field inside them showing). At most MAX_VISITED objects, MAX_DEPTH levels
// below a root.
class FocusWalk {
 public:
  // Walks each root; with `active_only`, only the roots whose states say active are followed (top-levels).
  FocusWalk(const std::vector<Ref>& roots, bool active_only) : active_only_(active_only) {
    {
      Batch batch;
      batch_ = &batch;
      for (const auto& r : roots) add(r, 0, -1);
      batch.wait();
      batch_ = nullptr;
    }
    for (size_t i = 0; i < nodes_.size(); ++i)
      if (nodes_[i].parent < 0) roots_.push_back(static_cast<int>(i));
  }

  // The roots in their order, each with whether it is active (its states came and say so).
  size_t roots() const { return roots_.size(); }
  bool root_active(size_t k) const {
    const auto& n = nodes_[static_cast<size_t>(roots_[k])];
    return n.states && has(*n.states, ATSPI_STATE_ACTIVE);
  }
  const Ref& root(size_t k) const { return nodes_[static_cast<size_t>(roots_[k])].ref; }

  // The deepest focused object under root k (the first in the tree's order at that depth), or the focused
  // ancestor that holds its text (text_holder); else nothing.
  std::optional<Ref> focused_under(size_t k) const {
    int best = -1;
    std::vector<int> stack{roots_[k]};
    while (!stack.empty()) {
      const int id = stack.back();
      stack.pop_back();
      const auto& n = nodes_[static_cast<size_t>(id)];
      if (n.states && has(*n.states, ATSPI_STATE_FOCUSED) &&
          (best < 0 || n.depth > nodes_[static_cast<size_t>(best)].depth))
        best = id;
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
    }
    if (best < 0) return std::nullopt;
    std::vector<int> focused;  // the deepest focused object, then its focused ancestors
    for (int id = best; id >= 0; id = nodes_[static_cast<size_t>(id)].parent) {
      const auto& n = nodes_[static_cast<size_t>(id)];
      if (n.states && has(*n.states, ATSPI_STATE_FOCUSED)) focused.push_back(id);
    }
    const size_t holder = text_holder(focused.size(), [&](size_t i) {
      const auto& n = nodes_[static_cast<size_t>(focused[i])];
      return FocusedStep{has_interface(n.ref, TEXT), has(*n.states, ATSPI_STATE_EDITABLE)};
    });
    return nodes_[static_cast<size_t>(focused[holder])].ref;
  }

  // The text fields below root k in the tree's order, at most `limit`: editable showing objects with text,
  // password text left out.
  std::vector<Ref> fields_under(size_t k, size_t limit) const {
    std::vector<Ref> out;
    std::vector<int> stack{roots_[k]};
    while (!stack.empty() && out.size() < limit) {
      const int id = stack.back();
      stack.pop_back();
      const auto& n = nodes_[static_cast<size_t>(id)];
      if (n.depth > 0 && n.states && has(*n.states, ATSPI_STATE_EDITABLE) &&
          has(*n.states, ATSPI_STATE_SHOWING) && has_interface(n.ref, TEXT) &&
          role_of(n.ref) != std::optional<AtspiRole>(ATSPI_ROLE_PASSWORD_TEXT))
        out.push_back(n.ref);
      for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back(*it);
    }
    return out;
  }

 private:
  struct Node {
    Ref ref;
    int depth = 0;
    int parent = -1;
    bool plug = false;      // the plug of a socket: the root of another process's tree
    bool embedded = false;  // the plug or an object below it
    std::optional<std::uint64_t> states;
    std::vector<Ref> kids;
    int answers = 0;
    std::vector<int> children;
  };

  void add(const Ref& r, int depth, int parent, bool plug = false) {
    if (nodes_.size() >= static_cast<size_t>(MAX_VISITED)) return;
    const int id = static_cast<int>(nodes_.size());
    const bool below_plug = parent >= 0 && nodes_[static_cast<size_t>(parent)].embedded;
    nodes_.push_back(Node{r, depth, parent, plug, plug || below_plug, std::nullopt, {}, 0, {}});
    if (parent >= 0) nodes_[static_cast<size_t>(parent)].children.push_back(id);
    batch_->send(r, ACCESSIBLE, "GetState", nullptr, "(au)", [this, id](GVariant* v) {
      if (v) nodes_[static_cast<size_t>(id)].states = state_bits(v);
      settle(id);
    });
    if (depth < MAX_DEPTH)
      batch_->send(r, ACCESSIBLE, "GetChildren", nullptr, "(a(so))", [this, id](GVariant* v) {
        auto& n = nodes_[static_cast<size_t>(id)];
        n.kids = refs_in(v, n.ref.bus);
        settle(id);
      });
    else
      settle(id);
  }

  void settle(int id) {
    auto& n = nodes_[static_cast<size_t>(id)];
    if (++n.answers < 2 || !n.states) return;
    if (n.kids.empty() && n.depth < MAX_DEPTH && !has(*n.states, ATSPI_STATE_SHOWING)) {
      ask_embedded(id);
      return;
    }
    const bool follow = n.depth == 0 ? !active_only_ || has(*n.states, ATSPI_STATE_ACTIVE)
                                     : n.plug || has(*n.states, ATSPI_STATE_SHOWING) ||
                                           has(*n.states, ATSPI_STATE_FOCUSED) ||
                                           (n.embedded && has(*n.states, ATSPI_STATE_VISIBLE));
    if (!follow) return;
    const int depth = n.depth + 1;
    const auto kids = std::move(n.kids);  // `n` may move as nodes are added
    for (const auto& k : kids) add(k, depth, id);
  }

  // A childless object that does not show may be a socket: its child at index 0, when that lives on another
  // connection, is the plug of the embedded tree.
  void ask_embedded(int id) {
    const Ref socket = nodes_[static_cast<size_t>(id)].ref;
    const int depth = nodes_[static_cast<size_t>(id)].depth + 1;
    batch_->send(socket, ACCESSIBLE, "GetChildAtIndex", g_variant_new("(i)", 0), "((so))",
                 [this, socket, depth, id](GVariant* v) {
                   if (!v) return;
                   GVariant* so = g_variant_get_child_value(v, 0);
                   auto plug = ref_from(so, socket.bus);
                   g_variant_unref(so);
                   if (plug && plug->bus != socket.bus) add(*plug, depth, id, true);
                 });
  }

  bool active_only_;
  Batch* batch_ = nullptr;
  std::deque<Node> nodes_;
  std::vector<int> roots_;
};

// The deepest focused object under `root`, else nothing.
std::optional<Ref> deepest_focused(const Ref& root) { return FocusWalk({root}, false).focused_under(0); }

// The deepest focused object in the first active one of these top-levels, else nothing; the top-levels'
// states come with the first level of the walk.
std::optional<Ref> focused_in_active(const std::vector<Ref>& windows) {
  FocusWalk walk(windows, true);
  for (size_t k = 0; k < walk.roots(); ++k)
    if (walk.root_active(k)) return walk.focused_under(k);
  return std::nullopt;
}

// The active top-levels of every application on the registry's list, in the list's order. Every application
// is asked at once, and the round ends as soon as one names an active window (a desktop has one), once all
// have answered, or when none has answered for STRAGGLE: an application that hangs costs the round that
// much once, and nothing while its calls keep running out their time-out (it is not waited for then).
std::vector<Ref> active_windows_of_all() {
  const auto apps = children_of(Ref{REGISTRY, ROOT_PATH});
  struct Round {
    bool waited = true;
    bool answered = false;
    std::vector<Ref> windows;
    std::vector<std::optional<std::uint64_t>> states;
    size_t states_out = 0;
  };
  std::vector<Round> rounds(apps.size());
  bool found = false;
  int answers = 0;
  {
    Batch batch;
    for (size_t i = 0; i < apps.size(); ++i) {
      rounds[i].waited = !unanswered().has(apps[i].bus);
      batch.send(apps[i], ACCESSIBLE, "GetChildren", nullptr, "(a(so))", [&, i](GVariant* v) {
        ++answers;
        auto& r = rounds[i];
        r.windows = refs_in(v, apps[i].bus);
        r.states.resize(r.windows.size());
        r.states_out = r.windows.size();
        r.answered = r.windows.empty();
        for (size_t j = 0; j < r.windows.size(); ++j)
          batch.send(r.windows[j], ACCESSIBLE, "GetState", nullptr, "(au)", [&, i, j](GVariant* st) {
            ++answers;
            auto& w = rounds[i];
            if (st) {
              w.states[j] = state_bits(st);
              found = found || has(*w.states[j], ATSPI_STATE_ACTIVE);
            }
            w.answered = --w.states_out == 0;
          });
      });
    }
    auto settled = [&] {
      return found || std::all_of(rounds.begin(), rounds.end(),
                                  [](const Round& r) { return r.answered || !r.waited; });
    };
    for (int seen = -1; !settled() && seen != answers;) {
      seen = answers;
      batch.wait([&] { return settled() || answers != seen; }, Clock::now() + STRAGGLE);
    }
    // Those given up on are not waited for again until they answer.
    if (!found)
      for (size_t i = 0; i < apps.size(); ++i)
        if (rounds[i].waited && !rounds[i].answered) unanswered().mark(apps[i].bus);
  }
  std::vector<Ref> out;
  for (auto& r : rounds)
    for (size_t j = 0; j < r.states.size(); ++j)
      if (r.states[j] && has(*r.states[j], ATSPI_STATE_ACTIVE)) out.push_back(r.windows[j]);
  return out;
}

// The applications last seen on the registry's list: their process ids by connection name.
class KnownApps {
 public:
  // The application of a process: the registry's list read against the process ids already learnt, so that
  // only an application not seen before is asked about; one that left the list is forgotten.
  std::optional<Ref> of(std::int32_t pid) {
    const auto apps = children_of(Ref{REGISTRY, ROOT_PATH});
    std::unordered_map<std::string, std::optional<std::int32_t>> listed;
    std::optional<Ref> found;
    for (const auto& app : apps) {
      std::optional<std::int32_t> p;
      {
        std::lock_guard lock(mu_);
        if (auto it = pids_.find(app.bus); it != pids_.end()) p = it->second;
      }
      if (!p) p = connection_pid(app.bus);
      listed[app.bus] = p;
      if (!found && p == std::optional<std::int32_t>(pid)) found = app;
    }
    std::lock_guard lock(mu_);
    for (const auto& [name, p] : pids_)
      if (!listed.count(name)) {
        facts().forget(name);
        unanswered().forget(name);
        direct().forget(name);
      }
    pids_.clear();
    for (auto& [name, p] : listed)
      if (p) pids_[name] = *p;
    return found;
  }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::int32_t> pids_;
};

KnownApps& known_apps() {
  static auto* k = new KnownApps();  // outlives every caller
  return *k;
}

std::string ax_role(const Ref& r, AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
      return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
      return "AXTextField";
    case ATSPI_ROLE_TERMINAL:
      return "AXTextArea";
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_PARAGRAPH:
      return has_state(r, ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField";
    case ATSPI_ROLE_COMBO_BOX:
      return "AXComboBox";
    case ATSPI_ROLE_DOCUMENT_WEB:
      return "AXWebArea";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
      return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
      return "AXApplication";
    default:
      return "AXGroup";
  }
}

// The UTF-16 offset of a character offset.
std::int64_t utf16_at(const std::string& value, gint chars) {
  const size_t byte = vq::unicode::char_to_byte(value, static_cast<size_t>(chars < 0 ? 0 : chars));
  return static_cast<std::int64_t>(vq::unicode::byte_to_utf16(value, byte));
}

// The selected range of a text from its caret and its first selection (character offsets), in UTF-16 units:
// the selection when it holds characters, else the caret.
std::optional<AxRange> range_in(const std::string& value, gint caret,
                                const std::optional<std::pair<gint, gint>>& first) {
  gint start = caret, end = caret;
  if (first && first->second > first->first) {
    start = first->first;
    end = first->second;
  }
  // A caret offset of -1 says the caret is not in this object: a page whose accessibility came on after its
  // field took the focus reports the focus on the document, with no caret anywhere. Where a paste lands
  // cannot be told then, so no selection is answered (rather than one at the start).
  if (start < 0 || end < start) return std::nullopt;
  const auto s = utf16_at(value, start), f = utf16_at(value, end);
  return AxRange{s, f - s};
}

AxRead<AxElement> found_or_no_value(std::optional<Ref> r) {
  AxRead<AxElement> out;
  if (r)
    out.value = wrap(std::move(r));
  else
    out.error = AX_ERROR_NO_VALUE;
  return out;
}

class LinuxAx final : public LinuxAccessibility {
 public:
  AxElement application(std::int32_t pid) override {
    ReadScope read;
    return wrap(known_apps().of(pid));
  }
  AxElement application_untimed(std::int32_t pid) override { return application(pid); }

  AxElement system_focus() override {
    ReadScope read;
    for (const auto& win : active_windows_of_all())
      if (auto f = deepest_focused(win)) return wrap(std::move(f));
    return nullptr;
  }

  AxElement focused_of(const AxElement& app) override {
    ReadScope read;
    const Ref* a = ref_of(app);
    if (!a) return nullptr;
    if (auto f = focused_in_active(children_of(*a))) return wrap(std::move(f));
    return wrap(deepest_focused(*a));
  }

  AxRead<AxElement> focused_window(const AxElement& app) override {
    ReadScope read;
    const Ref* a = ref_of(app);
    return found_or_no_value(a ? active_window(*a) : std::nullopt);
  }

  AxRead<AxElement> focused_in_window(const AxElement& window) override {
    ReadScope read;
    const Ref* w = ref_of(window);
    return found_or_no_value(w ? deepest_focused(*w) : std::nullopt);
  }

  std::optional<std::int32_t> pid_of(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return std::nullopt;
    return connection_pid(r->bus);
  }

  bool same(const AxElement& x, const AxElement& y) override {
    const Ref* a = ref_of(x);
    const Ref* b = ref_of(y);
    return a && b && *a == *b;
  }

  AxRead<std::string> string_attribute(const AxElement& e, std::string_view name) override {
    ReadScope read;
    AxRead<std::string> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    if (name == "AXRole") {
      auto role = role_of(*r);
      if (!role) {
        out.error = AX_ERROR_CANNOT_COMPLETE;
        return out;
      }
      out.value = ax_role(*r, *role);
    } else if (name == "AXSubrole") {
      if (role_of(*r) == std::optional<AtspiRole>(ATSPI_ROLE_TERMINAL)) out.value = "AXTerminal";
    } else if (name == "AXValue") {
      out.value = text_of(*r);
      if (!out.value) out.error = AX_ERROR_NO_VALUE;
    } else if (name == "AXSelectedText") {
      out.value = selected_text_of(*r);
      if (!out.value) out.error = AX_ERROR_NO_VALUE;
    } else if (name == "AXPlaceholderValue") {
      out.value = attribute(*r, "placeholder-text");
    } else if (name == "AXURL") {
      out.value = attribute(*r, "URI");
      if (!out.value) out.value = attribute(*r, "DocURL");
    }
    return out;
  }

  AxRead<std::string> string_attribute_within(const AxElement& e, std::string_view name,
                                              std::chrono::milliseconds within) override {
    ReadScope read(within);
    return string_attribute(e, name);
  }

  std::vector<std::string> class_list(const AxElement& e) override {
    ReadScope read;
    std::vector<std::string> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    if (auto cls = attribute(*r, "class")) {
      std::stringstream ss(*cls);
      for (std::string c; ss >> c;) out.push_back(c);
    }
    return out;
  }

  std::vector<AxElement> children(const AxElement& e) override {
    ReadScope read;
    std::vector<AxElement> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    for (auto& c : children_of(*r)) out.push_back(wrap(std::move(c)));
    return out;
  }

  std::vector<AxElement> text_fields_in(const AxElement& e, size_t limit) override {
    ReadScope read;
    std::vector<AxElement> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    for (auto& f : FocusWalk({*r}, false).fields_under(0, limit)) out.push_back(wrap(std::move(f)));
    return out;
  }

  AxElement parent(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return nullptr;
    auto v = property(*r, ACCESSIBLE, "Parent");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(so)"))) return nullptr;
    return wrap(ref_from(v.get(), r->bus));
  }

  std::optional<AxRange> selected_range(const AxElement& e) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r) return std::nullopt;
    auto value = text_of(*r);
    if (!value) return std::nullopt;
    auto caret = property(*r, TEXT, "CaretOffset");
    if (!caret || !g_variant_is_of_type(caret.get(), G_VARIANT_TYPE_INT32)) return std::nullopt;
    const gint at = g_variant_get_int32(caret.get());
    std::optional<std::pair<gint, gint>> first;
    if (auto n = n_selections(*r); n && *n > 0) first = selection(*r, 0);
    return range_in(*value, at, first);
  }

  // The text, the caret, the number of selections and the first selection asked all at once: one round of
  // calls to the application instead of five one after another. The first selection is asked whether or not
  // there is one, and used only when the count says there is.
  AxTextState text_state(const AxElement& e) override {
    ReadScope read;
    AxTextState out;
    const Ref* r = ref_of(e);
    if (!r || !has_interface(*r, TEXT)) return out;
    std::optional<gint> caret, count;
    std::optional<std::pair<gint, gint>> first;
    {
      Batch batch;
      batch.send(*r, TEXT, "GetText", g_variant_new("(ii)", 0, -1), "(s)", [&out](GVariant* v) {
        if (!v) return;
        const gchar* s = nullptr;
        g_variant_get(v, "(&s)", &s);
        out.value = std::string(s ? s : "");
      });
      batch.send(*r, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", TEXT, "CaretOffset"),
                 "(v)", [&caret](GVariant* v) {
                   if (!v) return;
                   GVariant* inner = nullptr;
                   g_variant_get(v, "(v)", &inner);
                   VariantPtr own(inner);
                   if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32))
                     caret = g_variant_get_int32(inner);
                 });
      batch.send(*r, TEXT, "GetNSelections", nullptr, "(i)", [&count](GVariant* v) {
        if (!v) return;
        gint n = 0;
        g_variant_get(v, "(i)", &n);
        count = n;
      });
      batch.send(*r, TEXT, "GetSelection", g_variant_new("(i)", 0), "(ii)", [&first](GVariant* v) {
        if (!v) return;
        gint s = 0, f = 0;
        g_variant_get(v, "(ii)", &s, &f);
        first = std::pair{s, f};
      });
      batch.wait();
    }
    if (out.value && caret)
      out.selection = range_in(*out.value, *caret, count && *count > 0 ? first : std::nullopt);
    return out;
  }

  bool set_selected_range(const AxElement& e, AxRange range) override {
    ReadScope read;
    const Ref* r = ref_of(e);
    if (!r || range.location < 0 || range.length < 0) return false;
    auto value = text_of(*r);
    if (!value) return false;
    auto start = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(range.location));
    auto end = vq::unicode::utf16_to_byte(*value, static_cast<size_t>(range.location + range.length));
    if (!start || !end) return false;
    const gint cs = static_cast<gint>(vq::unicode::byte_to_char(*value, *start));
    const gint ce = static_cast<gint>(vq::unicode::byte_to_char(*value, *end));
    if (range.length == 0)
      return answered_true(call(*r, TEXT, "SetCaretOffset", g_variant_new("(i)", cs), "(b)"));
    auto n = n_selections(*r);
    if (!n) return false;
    if (*n > 0)
      return answered_true(call(*r, TEXT, "SetSelection", g_variant_new("(iii)", 0, cs, ce), "(b)"));
    return answered_true(call(*r, TEXT, "AddSelection", g_variant_new("(ii)", cs, ce), "(b)"));
  }

  AxRead<bool> enabled(const AxElement& e) override {
    ReadScope read;
    AxRead<bool> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    auto states = states_of(*r);
    if (!states) {
      out.error = AX_ERROR_CANNOT_COMPLETE;
      return out;
    }
    out.value = has(*states, ATSPI_STATE_ENABLED) || has(*states, ATSPI_STATE_SENSITIVE);
    return out;
  }

  AxRead<bool> value_settable(const AxElement& e) override {
    ReadScope read;
    AxRead<bool> out;
    const Ref* r = ref_of(e);
    if (!r) return out;
    auto role = role_of(*r);
    if (!role) {
      out.error = AX_ERROR_CANNOT_COMPLETE;
      return out;
    }
    // A terminal takes typed and pasted text without offering editable text.
    if (*role == ATSPI_ROLE_TERMINAL) {
      out.value = true;
      return out;
    }
    // WebKit's fields offer text without editable text (their edits go through the page): an editable
    // object with either takes pasted text.
    out.value =
        has_state(*r, ATSPI_STATE_EDITABLE) && (has_interface(*r, EDITABLE_TEXT) || has_interface(*r, TEXT));
    return out;
  }

  // Chromium, and every program built on it (Chrome, Edge, Brave, Electron applications), joins the bus with
  // its windows' trees empty, pages included, until an assistive technology asks one of its objects for its
  // attributes, as screen readers do: one such question to the application's root switches them on. Other
  // toolkits answer it as the read it is.
  bool enable_manual_accessibility(std::int32_t pid) override {
    const bool was_off = a11y_enabled() == std::optional<bool>(false);
    (void)set_a11y_enabled(true);
    ReadScope read;
    if (auto app = known_apps().of(pid)) (void)call(*app, ACCESSIBLE, "GetAttributes", nullptr, "(a{ss})");
    return was_off;
  }

  bool focused_is_terminal(std::int32_t pid) override {
    ReadScope read;
    auto app = known_apps().of(pid);
    if (!app) return false;
    auto win = active_window(*app);
    auto f = deepest_focused(win ? *win : *app);
    return f && role_of(*f) == std::optional<AtspiRole>(ATSPI_ROLE_TERMINAL);
  }
};

}  // namespace

std::unique_ptr<LinuxAccessibility> make_linux_accessibility() { return std::make_unique<LinuxAx>(); }

size_t text_holder(size_t count, const std::function<FocusedStep(size_t)>& at) {
  if (count <= 1 || at(0).text) return 0;
  for (size_t i = 1; i < count; ++i) {
    const FocusedStep s = at(i);
    if (s.text && s.editable) return i;
  }
  return 0;
}

}  // namespace platform
