// Whole dictations through the real voxquill program on a real desktop: a private X server with its
// accessibility bus and a private PulseAudio server (the test's wrapper starts both), the GTK text fixture
// holding the focus, this test's own XTest connection holding Right Control (the hold key), speech or a tone
// pattern played into the microphone sink, and for the cloud engines the local HTTP server playing the
// transcription and chat APIs. Every wait is real and bounded: real processes must answer.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "mpris_player.hpp"
#include "persist/settings/user_settings.hpp"
#include "sni_watcher.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/json.hpp"
#include "voxquill_process.hpp"

// After gtest: Xlib's macros (None, Bool, Status) would break its headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::TempDir;
using testing_support::TestHttpServer;
using testing_support::TextFixtureProcess;
using testing_support::VoxquillProcess;

constexpr const char* SPOKEN = "Hello from the test";
constexpr const char* POLISHED = "Hello from the test.";

// Runs a shell command of the test's own tools (espeak-ng, sox, paplay); true when it succeeded.
// Each is bounded, so a command that never ends fails the case instead of holding it.
std::vector<int16_t> read_raw_s16(const fs::path& p) {
  const std::string bytes = testing_support::read_file(p);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

struct Wav {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};
// A 16-bit mono PCM WAV file's rate and samples, found by walking its chunks.
std::optional<Wav> read_wav_s16(const std::string& bytes) {
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return {};
  Wav w;
  bool format_ok = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = std::min<size_t>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      format_ok = u16(at + 8) == 1 && u16(at + 10) == 1 && u16(at + 22) == 16;
      w.rate = u32(at + 12);
    } else if (id == "data") {
      w.samples.resize(size / 2);
      std::memcpy(w.samples.data(), bytes.data() + at + 8, w.samples.size() * 2);
    }
    at += 8 + size + (size & 1);
  }
  if (!format_ok || w.samples.empty()) return {};
  return w;
}

// The best normalised cross-correlation of `ref` against any stretch of `got` of its length: 1 when `got`
// holds `ref` exactly (at any level), near 0 for unrelated sound.
double best_correlation(const std::vector<int16_t>& ref, const std::vector<int16_t>& got) {
  if (ref.empty() || got.size() < ref.size()) return 0;
  const size_t n = ref.size();
  double ref_energy = 0;
  for (int16_t s : ref) ref_energy += double(s) * s;
  double window = 0;
  for (size_t i = 0; i < n; ++i) window += double(got[i]) * got[i];
  double best = 0;
  for (size_t lag = 0; lag + n <= got.size(); ++lag) {
    if (lag > 0) window += double(got[lag + n - 1]) * got[lag + n - 1] - double(got[lag - 1]) * got[lag - 1];
    if (window <= 0) continue;
    double dot = 0;
    for (size_t i = 0; i < n; ++i) dot += double(ref[i]) * got[lag + i];
    best = std::max(best, dot / std::sqrt(ref_energy * window));
  }
  return best;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

class DictationE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env("DISPLAY")) << "run inside the X session wrapper";
    xt_ = XOpenDisplay(nullptr);
    ASSERT_NE(xt_, nullptr);
    hold_key_ = XKeysymToKeycode(xt_, XK_Control_R);
    ASSERT_NE(hold_key_, 0);
  }
  void TearDown() override {
    if (xt_) XCloseDisplay(xt_);
  }

  fs::path data() const { return home_.data(); }

  // An onboarded settings.json without cue sounds (they would play into the same server and only slow the
  // run), changed by `set`.
  void write_settings(const std::function<void(settings::UserSettings&)>& set) { home_.write_settings(set); }

  // The environment of the program: this session's display, buses and sound server, the temp home, and
  // whatever the case adds.
  std::map<std::string, std::string> app_env(const std::map<std::string, std::string>& extra) const {
    return home_.env(extra);
  }

  // Starts the program in the background (--hidden: its main window would take the focus from the fixture)
  // and waits until its event tap listens.
  std::unique_ptr<VoxquillProcess> start_app(const std::map<std::string, std::string>& extra) {
    auto p = std::make_unique<VoxquillProcess>(app_env(extra), home_.path() / "voxquill.log",
                                               std::vector<std::string>{"--hidden"});
    EXPECT_TRUE(p->started());
    EXPECT_TRUE(p->wait_for("Hotkey event tap active", 30s)) << p->output();
    return p;
  }

  void key(bool down) {
    XTestFakeKeyEvent(xt_, hold_key_, down, CurrentTime);
    XSync(xt_, False);
  }

  // Holds the hold key while `during` plays into the microphone, then lets go.
  void dictate(VoxquillProcess& app, const std::function<void()>& during) {
    const size_t from = app.output().size();
    key(true);
    const auto started = app.wait_for("Recording started (hold to speak)", 15s, from);
    if (!started) key(false);
    ASSERT_TRUE(started) << app.output() << testing_support::read_file(data() / "translate-debug.log");
    during();
    key(false);
  }

  // The program on the cloud speech engine without a rewrite, `server` playing its API, in front of the
  // fixture's focused entry; `extra` laid over its environment.
  std::unique_ptr<VoxquillProcess> start_online_raw(TestHttpServer& server,
                                                    std::map<std::string, std::string> extra = {}) {
    write_settings([](settings::UserSettings& s) {
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Raw;
    });
    focus_entry();
    extra.emplace("VOXQUILL_SERVER_BASE", server.url());
    extra.emplace("OPENAI_API_KEY", "sk-test-openai");
    return start_app(extra);
  }

  // The focused field of the fixture.
  void focus_entry() {
    ASSERT_TRUE(fixture_.ok()) << "the GTK fixture did not come up";
    ASSERT_EQ(fixture_.ask("focus entry"), "ok");
  }
  std::string entry_text() { return testing_support::fixture_text(fixture_.ask("get entry")); }

  testing_support::TempHome home_;
  TempDir work_;
  Display* xt_ = nullptr;
  int hold_key_ = 0;
  TextFixtureProcess fixture_;
};

// Online mode with polish: the speech goes to the transcription API, its text to the chat API, and the
// polished reply lands in the focused field.
TEST_F(DictationE2E, CloudDictationLandsThePolishedTextInTheFocusedField) {
  const fs::path speech = work_.path() / "speech.wav";
  const fs::path play = work_.path() / "play.wav";
  const fs::path ref = work_.path() / "ref.raw";
  ASSERT_TRUE(testing_support::shell_ok("espeak-ng -w " + speech.string() + " '" + SPOKEN + "'"));
  // Played with a little silence around it, so the hold outlasts the speech by what the capture holds back.
  ASSERT_TRUE(testing_support::shell_ok("sox -q " + speech.string() + " -r 48000 -c 1 -b 16 " +
                                        play.string() + " pad 0.2 0.8"));
  ASSERT_TRUE(testing_support::shell_ok("sox -q " + speech.string() +
                                        " -r 16000 -c 1 -b 16 -e signed-integer -t raw " + ref.string()));

  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions",
            TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + SPOKEN + "\"}"));
  const std::string delta =
      std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") + POLISHED + "\"}}]}\n\n";
  server.on("POST", "/openai/v1/chat/completions",
            TestHttpServer::Reply::events({{delta, nullptr}, {"data: [DONE]\n\n", nullptr}}));
  write_settings([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Online;
    s.output.rewrite_level = settings::RewriteLevel::Polish;
  });
  focus_entry();
  auto app = start_app({{"VOXQUILL_SERVER_BASE", server.url()},
                        {"OPENAI_API_KEY", "sk-test-openai"},
                        {"GROQ_API_KEY", "gsk-test-groq"}});
  ASSERT_FALSE(HasFatalFailure());

  dictate(*app, [&] { ASSERT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + play.string())); });
  ASSERT_TRUE(app->wait_for("Ready", 30s)) << app->output();
  EXPECT_NE(app->output().find("Text typed"), std::string::npos) << app->output();
  EXPECT_EQ(entry_text(), POLISHED);

  // What the transcription API got is the speech, resampled to 16 kHz.
  const auto requests = server.requests();
  const testing_support::RecordedPart* audio = nullptr;
  for (const auto& r : requests) {
    if (r.target.starts_with("/v1/audio/transcriptions")) {
      EXPECT_EQ(r.header("Authorization").value_or(""), "Bearer sk-test-openai");
      for (const auto& part : r.parts)
        if (part.name == "file") audio = &part;
    }
  }
  ASSERT_NE(audio, nullptr) << requests.size() << " requests";
  ASSERT_EQ(audio->content_type, "audio/wav") << audio->file_name;
  const auto wav = read_wav_s16(audio->content);
  ASSERT_TRUE(wav) << "not a 16-bit mono WAV file";
  EXPECT_EQ(wav->rate, 16000u);
  EXPECT_GE(best_correlation(read_raw_s16(ref), wav->samples), 0.9);
  EXPECT_EQ(app->terminate(), 0) << app->output();
}

// Custom mode with the on-device streaming engine: the tone pattern that the tiny model decodes to "hi"
// lands in the field ("hi", with its full stop), decoded by the live preview.
TEST_F(DictationE2E, OnDeviceDictationLandsTheStreamingEnginesText) {
  ASSERT_FALSE(testing_support::tiny_stt_models().empty()) << "VOXQUILL_TINY_STT_MODELS is not set";
  fs::create_directories(data() / "models");
  fs::copy(testing_support::tiny_stt_models() / "tones" / "zipformer", data() / "models" / "zipformer",
           fs::copy_options::recursive);
  const fs::path low = work_.path() / "low.wav";
  const fs::path high = work_.path() / "high.wav";
  const fs::path tones = work_.path() / "tones.wav";
  // 0.5 s at 300 Hz, then 0.5 s at 3000 Hz, at about a quarter of full scale: "hi" to the tiny model.
  for (const auto& [file, hz] : {std::pair{low, 300}, std::pair{high, 3000}}) {
    ASSERT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + file.string() +
                                          " synth 0.5 sine " + std::to_string(hz) + " vol 0.27"));
  }
  ASSERT_TRUE(testing_support::shell_ok("sox -q -D " + low.string() + " " + high.string() + " " +
                                        tones.string() + " pad 0.2 0.8"));
  write_settings([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Custom;
    s.provider.stt_provider = settings::SttProvider::Zipformer;
    s.output.rewrite_level = settings::RewriteLevel::Raw;
  });
  focus_entry();
  auto app = start_app({});
  ASSERT_FALSE(HasFatalFailure());
  // A hold while the engine still loads is refused: wait for the start-up loader.
  ASSERT_TRUE(app->wait_for("Model loaded from", 30s)) << app->output();
  dictate(*app,
          [&] { ASSERT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + tones.string())); });
  ASSERT_TRUE(app->wait_for("Ready", 30s)) << app->output();
  EXPECT_NE(app->output().find("Using live preview (no tail)"), std::string::npos) << app->output();
  // The raw level still ends the sentence.
  EXPECT_EQ(entry_text(), "hi.");
  EXPECT_EQ(app->terminate(), 0) << app->output();
}

// A tap shorter than the hold threshold records nothing and pastes nothing; a real dictation after it
// still works, so the tap was seen and refused, not lost.
TEST_F(DictationE2E, ATapPastesNothing) {
  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions", TestHttpServer::Reply::json(200, "{\"text\":\"tapped\"}"));
  auto app = start_online_raw(server);
  ASSERT_FALSE(HasFatalFailure());
  const fs::path debug = data() / "translate-debug.log";
  const size_t releases_before = testing_support::read_file(debug).find("FN release verdict=");
  EXPECT_EQ(releases_before, std::string::npos);
  // Down and up back to back: far under 150 ms.
  key(true);
  key(false);
  bool released = false;
  for (int i = 0; i < 500 && !released; ++i) {
    released = testing_support::read_file(debug).find("FN release verdict=") != std::string::npos;
    if (!released) runtime::real_clock().sleep_for(10ms);  // the program's tap thread answering
  }
  ASSERT_TRUE(released) << testing_support::read_file(debug);
  EXPECT_EQ(app->output().find("Recording started"), std::string::npos) << app->output();
  EXPECT_EQ(entry_text(), "");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(app->terminate(), 0) << app->output();
}

// A hands-free dictation, latched with Right Ctrl+Space, ended by its shortcut: Right Ctrl+Space with Space
// let go 50 ms or 500 ms after Right Ctrl, or Right Ctrl alone. Each pastes its text once with nothing of the
// chord typed, gives the user's clipboard back, and ends with one end line and no word of a hold not taken.
TEST_F(DictationE2E, AHandsFreeDictationEndedByItsShortcutPastesOnce) {
  const fs::path speech = work_.path() / "speech.wav";
  const fs::path play = work_.path() / "play.wav";
  ASSERT_TRUE(testing_support::shell_ok("espeak-ng -w " + speech.string() + " '" + SPOKEN + "'"));
  ASSERT_TRUE(testing_support::shell_ok("sox -q " + speech.string() + " -r 48000 -c 1 -b 16 " +
                                        play.string() + " pad 0.2 0.8"));
  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions",
            TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + SPOKEN + "\"}"));
  auto app = start_online_raw(server);
  ASSERT_FALSE(HasFatalFailure());
  const int space = XKeysymToKeycode(xt_, XK_space);
  auto press = [&](int code, bool down) {
    XTestFakeKeyEvent(xt_, static_cast<unsigned>(code), down, CurrentTime);
    XSync(xt_, False);
  };
  // The gaps between the user's key events (not a wait for what the case asserts).
  auto gap = [](std::chrono::milliseconds ms) { runtime::real_clock().sleep_for(ms); };
  const fs::path debug = data() / "translate-debug.log";
  auto debug_has_after = [&](size_t from, const std::string& text) {
    return testing_support::eventually([&] {
      const std::string d = testing_support::read_file(debug);
      return d.find(text, std::min(from, d.size())) != std::string::npos;
    });
  };
  struct Case {
    const char* name;
    bool with_space;
    std::chrono::milliseconds space_after_ctrl;  // Space let go this long after Right Ctrl
  };
  for (const Case& c : std::vector<Case>{{"Right Ctrl+Space, Space up 50 ms after Right Ctrl", true, 50ms},
                                         {"Right Ctrl+Space, Space up 500 ms after Right Ctrl", true, 500ms},
                                         {"Right Ctrl alone", false, 0ms}}) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fixture_.ask("text entry 0 "), "ok");
    ASSERT_EQ(fixture_.ask("clipboard-text the user's clipboard"), "ok");
    ASSERT_EQ(fixture_.ask("focus entry"), "ok");
    const size_t from = app->output().size();
    const size_t debug_from = testing_support::read_file(debug).size();
    // The latch: Right Ctrl held until the recording starts, Space with it, both let go.
    key(true);
    const auto started = app->wait_for("Recording started (hold to speak)", 15s, from);
    if (!started) key(false);
    ASSERT_TRUE(started) << app->output();
    press(space, true);
    gap(30ms);
    press(space, false);
    key(false);
    ASSERT_TRUE(debug_has_after(debug_from, "FN release verdict=Ignore"))
        << testing_support::read_file(debug);
    ASSERT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + play.string()));
    // The end.
    key(true);
    if (c.with_space) {
      press(space, true);
      gap(100ms);
      key(false);
      gap(c.space_after_ctrl);
      press(space, false);
    } else {
      gap(100ms);
      key(false);
    }
    const auto ended = app->wait_for("] INFO Ready", 30s, from);
    ASSERT_TRUE(ended || app->wait_for("] INFO Failed", 1s, from)) << app->output().substr(from);
    // Past the end line and the paste's own wait: whatever the end did is done.
    const std::string out = app->output().substr(from);
    EXPECT_NE(out.find("Text typed"), std::string::npos) << out;
    EXPECT_EQ(entry_text(), POLISHED) << out;
    EXPECT_EQ(fixture_.ask("get-clipboard"), "the user's clipboard");
    size_t ends = 0;
    for (size_t at = 0; (at = out.find("] INFO Ready", at)) != std::string::npos; ++at) ++ends;
    for (size_t at = 0; (at = out.find("] INFO Failed", at)) != std::string::npos; ++at) ++ends;
    EXPECT_EQ(ends, 1u) << out;
    EXPECT_EQ(out.find("Hold not taken"), std::string::npos) << out;
  }
  EXPECT_EQ(app->terminate(), 0) << app->output();
}

// Without an X display the desktop program cannot run: one line saying so and status 1, before it starts
// its hot keys or anything else.
TEST_F(DictationE2E, WithoutADisplayTheProgramSaysSoAndEndsWithStatus1) {
  write_settings([](settings::UserSettings&) {});
  auto e = app_env({});
  e.erase("DISPLAY");
  VoxquillProcess app(e, home_.path() / "voxquill.log");
  ASSERT_TRUE(app.started());
  EXPECT_EQ(app.wait_exit(30s), 1) << app.output();
  EXPECT_NE(app.output().find("ERROR Voxquill needs an X display"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("Hotkey event tap active"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("start-up complete"), std::string::npos) << app.output();
}

// Makes the fake logind or screen saver (support/fake_session) send a signal; true once the bus has it.
bool emit_session_signal(const std::string& what) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.ScreenSaver", "/net/moorfen/voxquill/FakeSession",
      "net.moorfen.voxquill.FakeSession", "Emit", g_variant_new("(s)", what.c_str()), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (r) g_variant_unref(r);
  return r != nullptr;
}

// A screen lock, a display sleep, a system sleep or a switch to another user during a dictation cancels it
// with its reason and nothing is typed; the program's system bus is the wrapper's private one with the fake
// logind on it.
TEST_F(DictationE2E, EachSessionSignalCancelsARunningDictationWithItsReason) {
  const char* fake_program = std::getenv("VOXQUILL_FAKE_SESSION");
  ASSERT_NE(fake_program, nullptr);
  ASSERT_TRUE(env("DBUS_SYSTEM_BUS_ADDRESS")) << "run inside the system bus wrapper";
  testing_support::ChildProcess fake({fake_program});
  ASSERT_EQ(fake.read_line(10s), std::optional<std::string>("ready"));
  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions", TestHttpServer::Reply::json(200, "{\"text\":\"typed\"}"));
  auto app = start_online_raw(server, {{"DBUS_SYSTEM_BUS_ADDRESS", *env("DBUS_SYSTEM_BUS_ADDRESS")}});
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(app->wait_for("] INFO session monitor on", 30s)) << app->output();
  const fs::path debug = data() / "translate-debug.log";
  ASSERT_TRUE(testing_support::eventually([&] {
    return testing_support::read_file(debug).find(
               "SESSION-MONITOR watching: screen saver; sleep; session "
               "/org/freedesktop/login1/session/c1;") != std::string::npos;
  })) << testing_support::read_file(debug);
  struct Case {
    const char* signal;
    const char* reason;
  };
  for (const Case& c : std::vector<Case>{{"lock c1", "Recording cancelled: screen locked"},
                                         {"screensaver true", "Recording cancelled: display sleeping"},
                                         {"sleep true", "Recording cancelled: system sleeping"},
                                         {"active c1 false", "Recording cancelled: user session inactive"}}) {
    SCOPED_TRACE(c.signal);
    const size_t from = app->output().size();
    key(true);
    const auto started = app->wait_for("Recording started (hold to speak)", 15s, from);
    if (!started) key(false);
    ASSERT_TRUE(started) << app->output();
    ASSERT_TRUE(emit_session_signal(c.signal));
    const auto cancelled = app->wait_for(c.reason, 10s, from);
    key(false);
    ASSERT_TRUE(cancelled) << app->output().substr(from);
    // Idle again: the next case's hold starts a new dictation.
  }
  EXPECT_EQ(entry_text(), "");
  EXPECT_EQ(app->output().find("Text typed"), std::string::npos) << app->output();
  EXPECT_EQ(app->terminate(), 0) << app->output();
}

// The tray's Quit in the middle of a dictation ends the program at once with status 0 (the host's dbusmenu
// Event on the entry, as a tray host sends it).
TEST_F(DictationE2E, TheTraysQuitDuringADictationEndsTheProgramWithStatus0) {
  testing_support::SniWatcher watcher;
  ASSERT_TRUE(watcher.ready());
  TestHttpServer server;
  server.on("POST", "/v1/audio/transcriptions", TestHttpServer::Reply::json(200, "{\"text\":\"typed\"}"));
  auto app = start_online_raw(server);
  ASSERT_FALSE(HasFatalFailure());
  std::optional<std::vector<testing_support::SniWatcher::Entry>> layout;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        watcher.pump();
        if (!watcher.item()) return false;
        layout = watcher.layout();
        return layout && !layout->empty() && layout->back().label == "Quit";
      },
      30s))
      << app->output();
  key(true);
  const auto started = app->wait_for("Recording started (hold to speak)", 15s);
  if (!started) key(false);
  ASSERT_TRUE(started) << app->output();
  // The program may end before it answers the event: only its exit tells.
  (void)watcher.event(layout->back().id, "clicked");
  const int status = app->wait_exit(10s);
  key(false);
  EXPECT_EQ(status, 0) << app->output();
  EXPECT_NE(app->output().find("] INFO quitting"), std::string::npos) << app->output();
  EXPECT_EQ(app->output().find("Text typed"), std::string::npos) << app->output();
  EXPECT_EQ(entry_text(), "");
}

}  // namespace
