#include "platform/linux/linux_media.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/glib/glib_owners.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"
#include "platform/linux/pulse/sink_inputs.hpp"

namespace platform {
namespace {

constexpr std::string_view MPRIS_PREFIX = "org.mpris.MediaPlayer2.";
constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";
constexpr const char* PLAYER_IFACE = "org.mpris.MediaPlayer2.Player";
constexpr int CALL_MS = static_cast<int>(MPRIS_CALL_TIMEOUT.count());

using VariantPtr = vq::COwner<GVariant, g_variant_unref>;

VariantPtr call(GDBusConnection* bus, const char* dest, const char* path, const char* iface,
                const char* method, GVariant* args, const GVariantType* reply) {
  return VariantPtr(g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, CALL_MS, nullptr, nullptr));
}

std::vector<std::string> mpris_names(GDBusConnection* bus) {
  std::vector<std::string> names;
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                    nullptr, G_VARIANT_TYPE("(as)"));
  if (!reply) return names;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply.get(), "(as)", &iter);
  while (g_variant_iter_next(iter, "&s", &name))
    if (std::string_view(name).starts_with(MPRIS_PREFIX)) names.emplace_back(name);
  g_variant_iter_free(iter);
  return names;
}

// The player's PlaybackStatus; nothing when it does not answer.
std::optional<std::string> playback_status(GDBusConnection* bus, const std::string& name) {
  auto reply = call(bus, name.c_str(), MPRIS_PATH, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", PLAYER_IFACE, "PlaybackStatus"), G_VARIANT_TYPE("(v)"));
  if (!reply) return std::nullopt;
  GVariant* inner = nullptr;
  g_variant_get(reply.get(), "(v)", &inner);
  VariantPtr value(inner);
  if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
  return std::string(g_variant_get_string(value.get(), nullptr));
}

bool player_call(GDBusConnection* bus, const std::string& name, const char* method) {
  return static_cast<bool>(call(bus, name.c_str(), MPRIS_PATH, PLAYER_IFACE, method, nullptr, nullptr));
}

void on_server_info(pa_context*, const pa_server_info* info, void* userdata) {
  *static_cast<std::string*>(userdata) = info && info->default_sink_name ? info->default_sink_name : "";
}

void on_sink_mute(pa_context*, const pa_sink_info* info, int eol, void* userdata) {
  if (eol != 0 || !info) return;
  *static_cast<std::optional<bool>*>(userdata) = info->mute != 0;
}

void on_success(pa_context*, int ok, void* userdata) { *static_cast<bool*>(userdata) = ok != 0; }

class LinuxMedia final : public Media {
 public:
  explicit LinuxMedia(pulse::Connection* conn) : conn_(conn) {}

  std::vector<uint32_t> output_playing_processes() override {
    auto inputs = list();
    return inputs ? pulse::playing_pids_of_others(*inputs) : std::vector<uint32_t>{};
  }

  std::vector<std::string> census() override {
    std::vector<std::string> out;
    if (auto inputs = list()) {
      const auto self = static_cast<uint32_t>(getpid());
      for (const auto& in : *inputs)
        out.push_back((in.binary.empty() ? std::string("?") : in.binary) +
                      "[pid=" + (in.pid ? std::to_string(*in.pid) : std::string("?")) +
                      " out=" + (in.corked ? "0" : "1") + (in.pid == self ? " SELF" : "") + "]");
    }
    if (GDBusConnection* b = bus()) {
      for (const auto& name : mpris_names(b))
        out.push_back(name.substr(MPRIS_PREFIX.size()) + "[" + playback_status(b, name).value_or("?") + "]");
    }
    return out;
  }

  std::vector<std::string> pause_playing() override {
    std::vector<std::string> paused;
    GDBusConnection* b = bus();
    if (!b) return paused;
    for (const auto& name : mpris_names(b)) {
      if (playback_status(b, name) != "Playing") continue;
      if (player_call(b, name, "Pause")) paused.push_back(name);
    }
    return paused;
  }

  void resume(const std::vector<std::string>& players) override {
    GDBusConnection* b = players.empty() ? nullptr : bus();
    if (!b) return;
    for (const auto& name : players)
      if (playback_status(b, name) == "Paused") (void)player_call(b, name, "Play");
  }

  std::optional<bool> output_muted() override {
    auto l = connection().ready();
    if (!l) return std::nullopt;
    const std::string sink = default_sink(*l);
    if (sink.empty()) return std::nullopt;
    std::optional<bool> muted;
    if (!l->wait(pa_context_get_sink_info_by_name(l->context(), sink.c_str(), on_sink_mute, &muted),
                 "sink info"))
      return std::nullopt;
    return muted;
  }

  // Unmuting undoes our own mute on the very sink it muted, even when the user has picked another output
  // meanwhile; without one of ours it is the default sink's.
  bool set_output_muted(bool muted) override {
    auto l = connection().ready();
    if (!l) return false;
    std::string sink;
    {
      std::lock_guard lock(muted_mutex_);
      sink = !muted && !muted_sink_.empty() ? muted_sink_ : default_sink(*l);
    }
    if (sink.empty()) return false;
    bool ok = false;
    if (!l->wait(pa_context_set_sink_mute_by_name(l->context(), sink.c_str(), muted ? 1 : 0, on_success, &ok),
                 "sink mute"))
      return false;
    if (ok) l->note_change();
    std::lock_guard lock(muted_mutex_);
    if (ok && muted) muted_sink_ = sink;
    if (!muted) muted_sink_.clear();  // a sink that is gone has nothing left to undo
    return ok;
  }

 private:
  pulse::Connection& connection() { return conn_ ? *conn_ : pulse::shared(); }

  vq::Result<std::vector<pulse::SinkInput>> list() {
    VQ_TRY(l, connection().ready());
    return pulse::list_sink_inputs(l);
  }

  static std::string default_sink(pulse::Connection::Lock& l) {
    std::string name;
    if (!l.wait(pa_context_get_server_info(l.context(), on_server_info, &name), "server info")) return "";
    return name;
  }

  // The session bus, connected on first use and again after it closed; null without one.
  GDBusConnection* bus() {
    std::lock_guard lock(bus_mutex_);
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) bus_.reset();
    if (!bus_) {
      GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!c) return nullptr;
      g_dbus_connection_set_exit_on_close(c, FALSE);
      bus_.reset(c);
    }
    return bus_.get();
  }

  pulse::Connection* conn_;
  std::mutex bus_mutex_;
  std::mutex muted_mutex_;
  std::string muted_sink_;  // the sink our last mute went to, until it is undone
  glib::ObjectPtr<GDBusConnection> bus_;
};

}  // namespace

std::unique_ptr<Media> make_linux_media(pulse::Connection* conn) {
  return std::make_unique<LinuxMedia>(conn);
}

}  // namespace platform
