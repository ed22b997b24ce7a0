// A small media player for the media tests: it owns org.mpris.MediaPlayer2.<name> on the session bus and
// plays a 440 Hz sine of amplitude 0.5 (RMS 0.3536) through PulseAudio from its own process while its status
// is "Playing"; while "Paused" its stream is corked. The Player interface has PlaybackStatus and the methods
// Play, Pause, PlayPause and Stop; a status change is applied to the stream before the call is answered.
//
//   voxquill_mpris_player <name> [--paused] [--deaf]
//     --paused  starts paused (its stream corked)
//     --deaf    answers Pause (and PlayPause, Stop) but keeps playing
//
// Once it owns its name and its stream runs, it prints "ready <pid>"; then one line per method call that
// reached it ("Pause", "Play", …), before the call is answered. It exits on SIGTERM or when it loses its
// name.
#include <gio/gio.h>
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

namespace {

constexpr uint32_t RATE = 48000;
constexpr double FREQUENCY = 440.0;
constexpr float AMPLITUDE = 0.5f;

const char INTROSPECTION[] = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <property name="Identity" type="s" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Play"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <property name="PlaybackStatus" type="s" access="read"/>
  </interface>
</node>)";

struct Player {
  std::string name;
  bool deaf = false;
  bool playing = true;
  bool announced = false;
  bool owned = false;
  bool stream_ready = false;
  GMainLoop* loop = nullptr;
  GDBusConnection* bus = nullptr;
  pa_threaded_mainloop* pa_loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  uint64_t frame = 0;  // under the PulseAudio loop's lock
};

Player g;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void fail(const std::string& why) {
  std::fprintf(stderr, "mpris_player: %s\n", why.c_str());
  std::exit(1);
}

void on_write(pa_stream* s, size_t bytes, void*) {
  const size_t frames = bytes / (2 * sizeof(float));
  if (frames == 0) return;
  void* data = nullptr;
  size_t size = frames * 2 * sizeof(float);
  if (pa_stream_begin_write(s, &data, &size) < 0 || !data) return;
  auto* out = static_cast<float*>(data);
  const size_t n = size / (2 * sizeof(float));
  for (size_t i = 0; i < n; ++i, ++g.frame) {
    const double t = static_cast<double>(g.frame % RATE) / RATE;
    const float v = AMPLITUDE * static_cast<float>(std::sin(2 * std::numbers::pi * FREQUENCY * t));
    out[2 * i] = out[2 * i + 1] = v;
  }
  pa_stream_write(s, data, n * 2 * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void on_loop_signal(pa_stream*, void*) { pa_threaded_mainloop_signal(g.pa_loop, 0); }
void on_context_signal(pa_context*, void*) { pa_threaded_mainloop_signal(g.pa_loop, 0); }
void on_cork_done(pa_stream*, int, void* done) {
  *static_cast<bool*>(done) = true;
  pa_threaded_mainloop_signal(g.pa_loop, 0);
}

// Corks or uncorks the stream and waits for the server to have done it.
void apply_to_stream(bool playing) {
  pa_threaded_mainloop_lock(g.pa_loop);
  bool done = false;
  if (pa_operation* op = pa_stream_cork(g.stream, playing ? 0 : 1, on_cork_done, &done)) {
    while (!done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(g.pa_loop);
    pa_operation_unref(op);
  }
  pa_threaded_mainloop_unlock(g.pa_loop);
}

const char* status() { return g.playing ? "Playing" : "Paused"; }

void set_playing(bool playing) {
  if (playing == g.playing) return;
  g.playing = playing;
  apply_to_stream(playing);
  GVariantBuilder changed;
  g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&changed, "{sv}", "PlaybackStatus", g_variant_new_string(status()));
  g_dbus_connection_emit_signal(
      g.bus, nullptr, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "PropertiesChanged",
      g_variant_new("(sa{sv}as)", "org.mpris.MediaPlayer2.Player", &changed, nullptr), nullptr);
}

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
  const std::string m = method;
  say(m);
  if (m == "Play")
    set_playing(true);
  else if (!g.deaf && (m == "Pause" || m == "Stop"))
    set_playing(false);
  else if (!g.deaf && m == "PlayPause")
    set_playing(!g.playing);
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                 gpointer) {
  if (std::strcmp(property, "PlaybackStatus") == 0) return g_variant_new_string(status());
  return g_variant_new_string(("VoxQuill test player " + g.name).c_str());
}

const GDBusInterfaceVTable VTABLE = {on_call, on_get, nullptr, {nullptr}};

void announce_when_ready() {
  if (g.announced || !g.owned || !g.stream_ready) return;
  g.announced = true;
  say("ready " + std::to_string(getpid()));
}

void start_stream() {
  g.pa_loop = pa_threaded_mainloop_new();
  if (!g.pa_loop || pa_threaded_mainloop_start(g.pa_loop) < 0) fail("no PulseAudio main loop");
  pa_threaded_mainloop_lock(g.pa_loop);
  g.ctx = pa_context_new(pa_threaded_mainloop_get_api(g.pa_loop), ("mpris-player-" + g.name).c_str());
  pa_context_set_state_callback(g.ctx, on_context_signal, nullptr);
  if (pa_context_connect(g.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) fail("no sound server");
  while (pa_context_get_state(g.ctx) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(g.ctx))) fail("no sound server");
    pa_threaded_mainloop_wait(g.pa_loop);
  }
  const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, RATE, 2};
  g.stream = pa_stream_new(g.ctx, "tone", &format, nullptr);
  pa_stream_set_state_callback(g.stream, on_loop_signal, nullptr);
  pa_stream_set_write_callback(g.stream, on_write, nullptr);
  pa_buffer_attr attr;
  attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(100'000, &format));
  const auto flags = g.playing ? PA_STREAM_NOFLAGS : PA_STREAM_START_CORKED;
  if (pa_stream_connect_playback(g.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) fail("no stream");
  while (pa_stream_get_state(g.stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(g.stream))) fail("the stream failed");
    pa_threaded_mainloop_wait(g.pa_loop);
  }
  pa_threaded_mainloop_unlock(g.pa_loop);
  g.stream_ready = true;
}

void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  g.bus = bus;
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTROSPECTION, &error);
  if (!node) fail(error->message);
  for (GDBusInterfaceInfo** iface = node->interfaces; *iface; ++iface)
    if (!g_dbus_connection_register_object(bus, "/org/mpris/MediaPlayer2", *iface, &VTABLE, nullptr, nullptr,
                                           &error))
      fail(error->message);
  g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
  g.owned = true;
  announce_when_ready();
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer) {
  if (!g.owned) fail("the name could not be owned");
  g_main_loop_quit(g.loop);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: voxquill_mpris_player <name> [--paused] [--deaf]");
  g.name = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--paused")
      g.playing = false;
    else if (a == "--deaf")
      g.deaf = true;
    else
      fail("unknown option " + a);
  }
  start_stream();
  g.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, ("org.mpris.MediaPlayer2." + g.name).c_str(),
                 G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name, on_name_lost, nullptr, nullptr);
  g_main_loop_run(g.loop);
  return 0;
}
