#include "platform/linux/linux_session_notifications.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "platform/linux/glib/glib_owners.hpp"

namespace platform {
namespace {

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER_IFACE = "org.freedesktop.login1.Manager";
constexpr const char* SESSION_IFACE = "org.freedesktop.login1.Session";
constexpr const char* SCREENSAVER = "org.freedesktop.ScreenSaver";
constexpr int CALL_MS = 2000;

using VariantPtr = vq::COwner<GVariant, g_variant_unref>;
using ConnectionPtr = glib::ObjectPtr<GDBusConnection>;

std::string message_of(const GError* e, const char* otherwise) {
  if (!e) return otherwise;
  // A remote error's text without its D-Bus name in front.
  glib::ErrorPtr copy(g_error_copy(e));
  g_dbus_error_strip_remote_error(copy.get());
  return copy->message;
}

// A private connection to the bus at `address`, or to the bus of `type` when none is given.
vq::Result<ConnectionPtr> connect(GBusType type, const std::optional<std::string>& address) {
  GError* raw = nullptr;
  std::string where;
  if (address) {
    where = *address;
  } else {
    glib::CharPtr found(g_dbus_address_get_for_bus_sync(type, nullptr, &raw));
    glib::ErrorPtr error(raw);
    if (!found) return vq::fail(vq::ErrorKind::unavailable, error ? error->message : "no address");
    where = found.get();
  }
  raw = nullptr;
  ConnectionPtr c(g_dbus_connection_new_for_address_sync(
      where.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &raw));
  glib::ErrorPtr error(raw);
  if (!c) return vq::fail(vq::ErrorKind::unavailable, error ? error->message : "cannot connect");
  g_dbus_connection_set_exit_on_close(c.get(), FALSE);
  return c;
}

// The object path of our login session: logind's answer for this process, else for `id`.
vq::Result<std::string> our_session(GDBusConnection* bus, const std::optional<std::string>& id) {
  GError* raw = nullptr;
  VariantPtr reply(g_dbus_connection_call_sync(bus, LOGIN1, LOGIN1_PATH, MANAGER_IFACE, "GetSessionByPID",
                                               g_variant_new("(u)", static_cast<guint32>(getpid())),
                                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                               CALL_MS, nullptr, &raw));
  glib::ErrorPtr by_pid(raw);
  if (reply) {
    const gchar* path = nullptr;
    g_variant_get(reply.get(), "(&o)", &path);
    return std::string(path);
  }
  std::string why = "GetSessionByPID: " + message_of(by_pid.get(), "no answer");
  if (!id || id->empty()) return vq::fail(vq::ErrorKind::unavailable, why + "; XDG_SESSION_ID is not set");
  raw = nullptr;
  reply.reset(g_dbus_connection_call_sync(bus, LOGIN1, LOGIN1_PATH, MANAGER_IFACE, "GetSession",
                                          g_variant_new("(s)", id->c_str()), G_VARIANT_TYPE("(o)"),
                                          G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, nullptr, &raw));
  glib::ErrorPtr by_id(raw);
  if (!reply)
    return vq::fail(vq::ErrorKind::unavailable,
                    why + "; GetSession(" + *id + "): " + message_of(by_id.get(), "no answer"));
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  return std::string(path);
}

// What a signal means, or nothing.
std::optional<SessionChange> meaning(const gchar* iface, const gchar* member, GVariant* params) {
  if (std::strcmp(iface, SCREENSAVER) == 0 && std::strcmp(member, "ActiveChanged") == 0) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return std::nullopt;
    gboolean on = FALSE;
    g_variant_get(params, "(b)", &on);
    return on ? std::optional(SessionChange::DisplaySleeping) : std::nullopt;
  }
  if (std::strcmp(iface, MANAGER_IFACE) == 0 && std::strcmp(member, "PrepareForSleep") == 0) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return std::nullopt;
    gboolean going = FALSE;
    g_variant_get(params, "(b)", &going);
    return going ? std::optional(SessionChange::SystemSleeping) : std::nullopt;
  }
  if (std::strcmp(iface, SESSION_IFACE) == 0 && std::strcmp(member, "Lock") == 0)
    return SessionChange::ScreenLocked;
  if (std::strcmp(iface, "org.freedesktop.DBus.Properties") == 0 &&
      std::strcmp(member, "PropertiesChanged") == 0) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return std::nullopt;
    const gchar* changed_iface = nullptr;
    GVariant* changed = nullptr;
    g_variant_get(params, "(&s@a{sv}@as)", &changed_iface, &changed, nullptr);
    VariantPtr owned(changed);
    if (std::strcmp(changed_iface, SESSION_IFACE) != 0) return std::nullopt;
    gboolean active = TRUE;
    if (g_variant_lookup(changed, "Active", "b", &active) && !active) return SessionChange::SessionInactive;
  }
  return std::nullopt;
}

class LinuxSessionNotifications final : public SessionNotifications {
 public:
  explicit LinuxSessionNotifications(LinuxSessionBuses buses) : buses_(std::move(buses)) {
    if (!buses_.session_id)
      if (const char* id = std::getenv("XDG_SESSION_ID")) buses_.session_id = id;
  }
  ~LinuxSessionNotifications() override {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      if (loop_) g_main_loop_quit(loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

 protected:
  vq::Result<void> do_watch(SessionWatch w) override {
    watch_ = std::move(w);
    try {
      thread_ = runtime::named_thread("session-watch", [this] { run(); });
    } catch (const std::system_error& e) {
      return vq::fail(vq::ErrorKind::unavailable, std::string("no session-watch thread: ") + e.what());
    }
    return {};
  }

 private:
  struct Subscription {
    GDBusConnection* bus;
    guint id;
  };

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar* iface, const gchar* member,
                        GVariant* params, gpointer self) {
    if (auto change = meaning(iface, member, params))
      static_cast<LinuxSessionNotifications*>(self)->watch_.changed(*change);
  }

  void subscribe(std::vector<Subscription>& subs, GDBusConnection* bus, const char* sender, const char* iface,
                 const char* member, const char* path, const char* arg0) {
    // The sender is the well-known name: only its owner's signals reach us, not any peer's on the bus.
    subs.push_back(
        {bus, g_dbus_connection_signal_subscribe(bus, sender, iface, member, path, arg0,
                                                 G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr)});
  }

  void run() {
    glib::MainContextPtr context(g_main_context_new());
    g_main_context_push_thread_default(context.get());
    std::vector<Subscription> subs;
    std::vector<std::string> watched;
    auto session_bus = connect(G_BUS_TYPE_SESSION, buses_.session_address);
    if (!session_bus) {
      watch_.note("SESSION-MONITOR no session bus: " + session_bus.error().message());
    } else {
      subscribe(subs, session_bus->get(), SCREENSAVER, SCREENSAVER, "ActiveChanged", nullptr, nullptr);
      watched.push_back("screen saver");
    }
    auto system_bus = connect(G_BUS_TYPE_SYSTEM, buses_.system_address);
    if (!system_bus) {
      watch_.note("SESSION-MONITOR no system bus: " + system_bus.error().message());
    } else {
      subscribe(subs, system_bus->get(), LOGIN1, MANAGER_IFACE, "PrepareForSleep", LOGIN1_PATH, nullptr);
      watched.push_back("sleep");
      if (auto path = our_session(system_bus->get(), buses_.session_id); !path) {
        watch_.note("SESSION-MONITOR no login session of ours: " + path.error().message());
      } else {
        subscribe(subs, system_bus->get(), LOGIN1, SESSION_IFACE, "Lock", path->c_str(), nullptr);
        subscribe(subs, system_bus->get(), LOGIN1, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                  path->c_str(), SESSION_IFACE);
        watched.push_back("session " + *path);
      }
    }
    std::string line = "SESSION-MONITOR watching:";
    for (const auto& w : watched) line += " " + w + ";";
    if (watched.empty()) line += " nothing";
    glib::MainLoopPtr loop(g_main_loop_new(context.get(), FALSE));
    bool stop = false;
    {
      std::lock_guard lock(mu_);
      loop_ = loop.get();
      stop = stopping_;
    }
    watch_.note(line);
    if (!stop) g_main_loop_run(loop.get());
    {
      std::lock_guard lock(mu_);
      loop_ = nullptr;
    }
    for (const Subscription& s : subs) g_dbus_connection_signal_unsubscribe(s.bus, s.id);
    // Pending dispatches of the unsubscribed signals hold the context; let them go before it does.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  LinuxSessionBuses buses_;
  SessionWatch watch_;
  std::thread thread_;
  std::mutex mu_;
  GMainLoop* loop_ = nullptr;
  bool stopping_ = false;
};

}  // namespace

std::unique_ptr<SessionNotifications> make_linux_session_notifications(LinuxSessionBuses buses) {
  return std::make_unique<LinuxSessionNotifications>(std::move(buses));
}

}  // namespace platform
