// The onboarding's model preparation and window title with the real program, as a new user meets them: a HOME
// without settings.json, the local HTTP server as the only model host. The host serves the tiny streaming
// speech model packed as the Compact set's archive and a tiny GGUF as its text model, both slowly, and
// answers the first request for each with 503: the footer shows the failure and its Retry, the retried
// downloads show a part-filled bar and end with the engine named. The main window is titled "Set up Voxquill"
// while the onboarding shows and "Voxquill" once it is finished. With VOXQUILL_ONBOARDING_SHOTS set, the
// states' screenshots are written there as PNG files.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/http/server_addresses.hpp"
#include "base/llm_variant/llm_variant.hpp"
#include "mpris_player.hpp"  // eventually
#include "onboarding_steps.hpp"
#include "page_session.hpp"
#include "png_file.hpp"
#include "speech/local_stt/install.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "text_fixture_process.hpp"
#include "voxquill/json.hpp"
#include "x_capture.hpp"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::PageSession;
using testing_support::TempHome;
using testing_support::TestHttpServer;
using vq::json::Value;

bool reach_step(PageSession& s, const std::string& label) {
  return testing_support::eventually(
      [&] { return testing_support::onboarding_step_line(s).ends_with(label); }, 15s);
}

void shoot(PageSession& s, const std::string& name) {
  ASSERT_TRUE(testing_support::shoot_onboarding_step(s, name));
}

// What the footer's model status shows now: its failure or its label, the bar's value and the filled part's
// width as a share of the bar (both -1 without a bar).
struct Footer {
  std::string failure;
  std::string label;
  double value = -1;
  double filled = -1;
};

Footer footer(PageSession& s) {
  auto v = s.client().execute(
      "const f = document.querySelector('.vq-ob-failure');"
      "const m = document.querySelector('.vq-ob-model > span:not([class])');"
      "const bar = document.querySelector('.vq-ob-bar[role=progressbar]');"
      "const fill = bar && bar.firstElementChild;"
      "const w = bar ? bar.getBoundingClientRect().width : 0;"
      "return {failure: f ? f.textContent : '', label: m ? m.textContent : '',"
      " value: bar ? Number(bar.getAttribute('aria-valuenow')) : -1,"
      " filled: fill && w > 0 ? fill.getBoundingClientRect().width / w : -1};");
  Footer out;
  if (!v || !v->is_object()) return out;
  Value& o = *v;
  if (o["failure"].is_string()) out.failure = o["failure"].get<std::string>();
  if (o["label"].is_string()) out.label = o["label"].get<std::string>();
  if (o["value"].is_number()) out.value = o["value"].get<double>();
  if (o["filled"].is_number()) out.filled = o["filled"].get<double>();
  return out;
}

std::string describe(const Footer& f) {
  return "failure '" + f.failure + "', label '" + f.label + "', value " + std::to_string(f.value) +
         ", filled " + std::to_string(f.filled);
}

// Serves `body` at `path`: the first request gets 503, every later one the body in about `pieces` pieces a
// fifth of a second apart. Counts the requests in `count`.
void serve_after_a_503(TestHttpServer& host, const std::string& path, std::string body, size_t pieces,
                       std::shared_ptr<std::atomic<int>> count) {
  host.on_each("GET", path, [body = std::move(body), pieces, count](const testing_support::RecordedRequest&) {
    if (count->fetch_add(1) == 0) return TestHttpServer::Reply::text(503, "Service Unavailable");
    return TestHttpServer::Reply::throttled(body, body.size() / pieces + 1, 200ms);
  });
}

TEST(OnboardingDownloadE2E, AFailedDownloadIsRetriedAndItsBarFillsUntilTheModelIsThere) {
  const char* stt_models = std::getenv("VOXQUILL_TINY_STT_MODELS");
  ASSERT_NE(stt_models, nullptr) << "VOXQUILL_TINY_STT_MODELS is not set";
  const char* llm_models = std::getenv("VOXQUILL_TINY_LLM");
  ASSERT_NE(llm_models, nullptr) << "VOXQUILL_TINY_LLM is not set";

  // The speech model packed as the host packs it: a folder of the archive's name, tar and bzip2.
  testing_support::TempDir staging;
  fs::copy(fs::path(stt_models) / "nemotron", staging.path() / "sherpa-onnx-nemotron",
           fs::copy_options::recursive);
  const auto archive = staging.path() / "archive.tar.bz2";
  ASSERT_EQ(std::system(("tar -cjf '" + archive.string() + "' -C '" + staging.path().string() +
                         "' sherpa-onnx-nemotron")
                            .c_str()),
            0);

  TestHttpServer host;
  auto speech_requests = std::make_shared<std::atomic<int>>(0);
  auto text_requests = std::make_shared<std::atomic<int>>(0);
  serve_after_a_503(host,
                    "/asr-models/" + std::string(local_stt::model_source(local_stt::Engine::Nemotron).name),
                    testing_support::read_file(archive), 20, speech_requests);
  std::string text_path;
  {
    // The text model's address as the program builds it from the same host.
    http::ScopedServerAddresses at_host(http::ServerAddresses::all_at(host.url()));
    text_path =
        llm_variant::LlmVariant(llm_variant::LlmVariant::Qwen35_08b).download_url().substr(host.url().size());
  }
  serve_after_a_503(host, text_path, testing_support::read_file(fs::path(llm_models) / "plain.gguf"), 20,
                    text_requests);

  TempHome home;  // no settings.json: a first start
  home.set_model_host(host.url());
  PageSession session(home, {{"LANG", "en_US.UTF-8"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(reach_step(session, "Welcome")) << testing_support::onboarding_step_line(session);
  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(reach_step(session, "Choose models")) << testing_support::onboarding_step_line(session);
  ASSERT_TRUE(session.client().execute(
      "document.querySelector('.vq-model-set[data-set=\"compact\"]').click(); return true;"));
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["provider"]["offlineSttEngine"] == "nemotron" &&
               (*s)["provider"]["offlineLlm"] == "qwen35_08b";
      },
      5s))
      << home.settings_text();
  EXPECT_EQ(*speech_requests + *text_requests, 0) << "nothing is fetched before the user confirms the set";

  // "Download and continue": the host refuses both models, and the footer says so with its Retry.
  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  Footer seen;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        seen = footer(session);
        return *speech_requests >= 1 && *text_requests >= 1 && !seen.failure.empty();
      },
      15s))
      << describe(seen) << "; requests " << *speech_requests << " and " << *text_requests;
  EXPECT_EQ(seen.failure, "Download failed: the server could not provide the model Retry");
  EXPECT_EQ(seen.value, -1) << "no bar beside the failure";
  // The failure and its Retry share one line, whole and inside the window (the hint beside them wraps).
  auto line = session.client().execute(
      "const f = document.querySelector('.vq-ob-failure'); const b = f && f.querySelector('button');"
      "if (!b) return null;"
      "const range = document.createRange(); range.selectNodeContents(f);"
      "const bottoms = [...range.getClientRects()].filter((r) => r.width > 0).map((r) => r.bottom);"
      "const text = f.querySelector('.vq-ob-failure-text');"
      "const info = document.querySelector('.vq-ob-info').getBoundingClientRect();"
      "return {lines: bottoms.filter((y, i) => bottoms.findIndex((z) => Math.abs(z - y) < 4) === i).length,"
      " cut: text ? text.scrollWidth > text.clientWidth : false, right: b.getBoundingClientRect().right,"
      " infoBottom: info.bottom, width: innerWidth, height: innerHeight};");
  ASSERT_TRUE(line && line->is_object()) << (line ? line->dump() : line.error().message());
  EXPECT_EQ((*line)["lines"], 1) << line->dump();
  EXPECT_EQ((*line)["cut"], false) << line->dump();
  EXPECT_LE((*line)["right"].get<double>(), (*line)["width"].get<double>()) << line->dump();
  EXPECT_LE((*line)["infoBottom"].get<double>(), (*line)["height"].get<double>()) << line->dump();
  shoot(session, "download-failed");

  auto retried = session.client().execute(
      "const b = document.querySelector('.vq-ob-failure button');"
      " if (!b || b.textContent !== 'Retry') return false; b.click(); return true;");
  ASSERT_TRUE(retried && *retried == true);
  // The slow downloads: the bar is seen part-filled, its filled part as wide as its value says.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        seen = footer(session);
        return seen.failure.empty() && seen.value > 0 && seen.value < 100 && seen.filled > 0 &&
               seen.filled < 1;
      },
      20s))
      << describe(seen);
  EXPECT_NEAR(seen.filled, seen.value / 100.0, 0.02) << describe(seen);
  EXPECT_EQ(seen.label, "Downloading the Compact set") << describe(seen);
  shoot(session, "download-part-filled");

  // Both arrive: the footer names the engine in place of the bar, the models are installed and ready.
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = footer(session);
        return seen.label == "Local · Nemotron 3.5" && seen.value == -1 && seen.failure.empty();
      },
      60s))
      << describe(seen);
  EXPECT_TRUE(session.engine_ready("nemotron", 30s));
  EXPECT_TRUE(fs::exists(home.data() / "models" / "nemotron" / "tokens.txt"));
  EXPECT_EQ(*speech_requests, 2);
  EXPECT_EQ(*text_requests, 2);
  shoot(session, "download-complete");
}

// The main window's title on the X server, as a window manager and the task list read it: "Set up Voxquill"
// from the first step to the last, "Voxquill" once the user finished. The host is a closed loopback port: the
// downloads fail at once and the steps go on without them.
TEST(OnboardingDownloadE2E, TheMainWindowIsTitledSetUpVoxquillUntilTheOnboardingIsFinished) {
  TempHome home;  // no settings.json: a first start
  PageSession session(home, {{"LANG", "en_US.UTF-8"}, {"VOXQUILL_SERVER_BASE", "http://127.0.0.1:9"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  ASSERT_TRUE(reach_step(session, "Welcome")) << testing_support::onboarding_step_line(session);
  ASSERT_TRUE(testing_support::eventually(
      [&] { return testing_support::viewable_frames("Set up Voxquill").size() == 1; }, 10s));
  const platform::Rect setup = testing_support::viewable_frames("Set up Voxquill").front();
  EXPECT_TRUE(testing_support::viewable_frames("Voxquill").empty()) << "another window shows the plain title";

  for (int i = 0; i < 8 && !testing_support::onboarding_step_line(session).ends_with("Done"); i++) {
    const std::string before = testing_support::onboarding_step_line(session);
    ASSERT_TRUE(testing_support::press_onboarding_footer(session));
    ASSERT_TRUE(testing_support::eventually(
        [&] { return testing_support::onboarding_step_line(session) != before; }, 10s))
        << before;
    EXPECT_EQ(testing_support::viewable_frames("Set up Voxquill").size(), 1u)
        << testing_support::onboarding_step_line(session);
  }
  ASSERT_TRUE(testing_support::onboarding_step_line(session).ends_with("Done"))
      << testing_support::onboarding_step_line(session);

  ASSERT_TRUE(testing_support::press_onboarding_footer(session));  // "Start using Voxquill"
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["general"]["onboarded"] == true;
      },
      5s));
  std::vector<platform::Rect> plain;
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        plain = testing_support::viewable_frames("Voxquill");
        return plain.size() == 1 && testing_support::viewable_frames("Set up Voxquill").empty();
      },
      10s))
      << plain.size() << " windows titled Voxquill";
  if (plain.size() == 1) {
    EXPECT_EQ(plain.front().x, setup.x) << "the same window, retitled";
    EXPECT_EQ(plain.front().y, setup.y);
  }
  shoot(session, "title-finished");
}

// The footer's step key ("welcome", "models", ... "try", "done"), "" while none shows.
std::string step_key(PageSession& s) {
  auto v = s.client().execute(
      "const f = document.querySelector('.vq-ob-footer'); return f ? f.dataset.step : '';");
  return v && v->is_string() ? v->get<std::string>() : "";
}

int close_display(Display* d) { return XCloseDisplay(d); }

// The process of the window the window manager names active (_NET_ACTIVE_WINDOW, then its _NET_WM_PID); 0
// without one.
long active_window_pid(Display* d) {
  auto cardinal = [d](Window w, const char* name, Atom type) -> unsigned long {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    unsigned long out = 0;
    if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, type, &actual, &format, &n, &after,
                           &data) == Success &&
        data && n == 1 && format == 32)
      out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  };
  const Window active = cardinal(DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  return active ? static_cast<long>(cardinal(active, "_NET_WM_PID", XA_CARDINAL)) : 0;
}

// "Say something" as a new user meets it: a real dictation with the hold key of the X server while the tone
// the tiny speech model reads as "hi" plays into the microphone, and its paste lands in the step's own field.
// Before the practice, a hold dictates nothing; in it, the on-screen key held with the pointer does the same
// as the hold key. The session's language is Chinese, whose Compact set takes the speech engine of that tone
// model; the text model arrives from the local host; the polish is off, so the words stay as spoken (the raw
// level still ends the sentence). Each paste is confirmed by reading the field back, as in any application
// (with the focus restored to the application that had it at key-down, whose field the focus probe finds
// editable). The last step then quotes that first sentence. Once with a home as fresh as a first start leaves
// it, once with the settings an earlier start left (English, dark), which the page then shows in a Chinese
// session: the page's tree differs (its language differs from the document's), the paste is confirmed alike.
struct PracticeCase {
  const char* name;
  const char* ui_language;
  const char* appearance;
};

void PrintTo(const PracticeCase& c, std::ostream* os) { *os << c.name; }

class PracticeE2E : public testing::TestWithParam<PracticeCase> {};

TEST_P(PracticeE2E, TheFirstDictationLandsInThePracticeField) {
  const PracticeCase& c = GetParam();
  const char* llm_models = std::getenv("VOXQUILL_TINY_LLM");
  ASSERT_NE(llm_models, nullptr) << "VOXQUILL_TINY_LLM is not set";
  TestHttpServer host;
  {
    http::ScopedServerAddresses at_host(http::ServerAddresses::all_at(host.url()));
    host.on(
        "GET",
        llm_variant::LlmVariant(llm_variant::LlmVariant::Qwen35_08b).download_url().substr(host.url().size()),
        TestHttpServer::Reply::text(200, testing_support::read_file(fs::path(llm_models) / "plain.gguf")));
  }
  testing_support::TempDir work;
  const fs::path low = work.path() / "low.wav", high = work.path() / "high.wav",
                 tone = work.path() / "tone.wav";
  ASSERT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + low.string() +
                                        " synth 0.5 sine 300 vol 0.27"));
  ASSERT_TRUE(testing_support::shell_ok("sox -q -D -n -r 48000 -c 1 -b 16 " + high.string() +
                                        " synth 0.5 sine 3000 vol 0.27"));
  ASSERT_TRUE(testing_support::shell_ok("sox -q -D " + low.string() + " " + high.string() + " " +
                                        tone.string() + " pad 0.2 0.8"));

  TempHome home;
  home.write_settings([&c](settings::UserSettings& s) {
    s.general.onboarded = false;
    s.output.rewrite_level = settings::RewriteLevel::Raw;
    s.output.restore_focus = true;
    s.general.ui_language = c.ui_language;
    s.general.appearance = c.appearance;
  });
  fs::create_directories(home.data() / "models");
  fs::copy(testing_support::tiny_stt_models() / "tones" / "sensevoice", home.data() / "models" / "sensevoice",
           fs::copy_options::recursive);
  home.set_model_host(host.url());
  PageSession session(home, {{"LANG", "zh_CN.UTF-8"}, {"LANGUAGE", "zh_CN:en"}});
  ASSERT_TRUE(session.ok()) << session.error();
  ASSERT_TRUE(session.open("main"));
  // The step line shows once the machine's answer (the model sets) is in.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        return step_key(session) == "welcome" && !testing_support::onboarding_step_line(session).empty();
      },
      15s))
      << step_key(session);
  // What the page hears from here on: each status and each hold key event.
  auto listening = session.client().execute_async(
      "const done = arguments[arguments.length - 1]; window.__status = []; window.__hold = [];"
      " window.__focusWarning = []; window.__log = [];"
      "Promise.all([window.__voxquill.listen('voxquill://status', (p) => window.__status.push(p)),"
      " window.__voxquill.listen('voxquill://hold-key', (p) => window.__hold.push(p)),"
      " window.__voxquill.listen('voxquill://input-focus-warning', (p) => window.__focusWarning.push(p)),"
      " window.__voxquill.listen('voxquill://log', (p) => window.__log.push(JSON.stringify(p)))])"
      ".then(() => done(true), (e) => done(String(e)));");
  ASSERT_TRUE(listening && *listening == true)
      << (listening ? listening->dump() : listening.error().message());
  auto page_heard = [&](const std::string& what) {
    auto v = session.client().execute("return window[arguments[0]];", Value::array({what}));
    return v ? *v : Value();
  };
  std::unique_ptr<Display, decltype(&close_display)> x(XOpenDisplay(nullptr), close_display);
  ASSERT_TRUE(x);
  const int rctl = XKeysymToKeycode(x.get(), XK_Control_R);
  auto hold_key = [&](bool down) {
    XTestFakeKeyEvent(x.get(), rctl, down ? True : False, CurrentTime);
    XSync(x.get(), False);
  };
  // Before the practice the gate holds: the program hears the hold key and its release, and dictates nothing.
  hold_key(true);
  const bool heard = testing_support::eventually(
      [&] { return page_heard("__hold").dump().find("true") != std::string::npos; }, 10s);
  hold_key(false);
  ASSERT_TRUE(heard) << page_heard("__hold").dump();
  ASSERT_TRUE(testing_support::eventually([&] { return page_heard("__hold").back() == false; }, 10s))
      << page_heard("__hold").dump();
  EXPECT_EQ(page_heard("__status"), Value::array()) << "a hold on Welcome reached the dictation";

  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually([&] { return step_key(session) == "models"; }, 5s));
  ASSERT_TRUE(session.client().execute(
      "document.querySelector('.vq-model-set[data-set=\"compact\"]').click(); return true;"));
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["provider"]["offlineSttEngine"] == "sensevoice";
      },
      5s))
      << home.settings_text();
  for (int i = 0; i < 4 && step_key(session) != "try"; i++) {
    const std::string before = step_key(session);
    ASSERT_TRUE(testing_support::press_onboarding_footer(session));
    ASSERT_TRUE(testing_support::eventually([&] { return step_key(session) != before; }, 10s)) << before;
  }
  ASSERT_EQ(step_key(session), "try");

  auto practice = [&] {
    auto v = session.client().execute(
        "const k = document.querySelector('.vq-try-key'); const f = "
        "document.querySelector('.vq-ob-try-field');"
        "return {state: k ? k.dataset.state : '', field: f ? f.value : null,"
        " focused: document.activeElement === f && document.hasFocus()};");
    return v ? *v : Value();
  };
  Value seen;
  // The model loaded, Accessibility granted and the key listener on: the key waits for a press.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        seen = practice();
        return seen.is_object() && (seen["state"] == "waiting" || seen["state"] == "ready") &&
               seen["focused"] == true;
      },
      60s))
      << seen.dump();
  shoot(session, std::string(c.name) + "-practice-waiting");
  EXPECT_EQ(page_heard("__status"), Value::array()) << "the gate let a dictation through before the practice";
  hold_key(true);
  const bool started = testing_support::eventually(
      [&] {
        auto v = session.client().execute("return window.__status.includes('listening');");
        return v && *v == true;
      },
      15s);
  if (started) {
    EXPECT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + tone.string()));
    seen = practice();
    EXPECT_EQ(seen["state"], "holding") << seen.dump();
  }
  hold_key(false);
  ASSERT_TRUE(started) << practice().dump();

  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = practice();
        return seen.is_object() && seen["state"] == "success" && seen["field"] == "hi.";
      },
      20s))
      << seen.dump() << " (the raw level still ends the sentence)";
  shoot(session, std::string(c.name) + "-practice-worked");
  // The dictation over (its paste confirmed or not), with the page still in focus.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        const Value st = page_heard("__status");
        return st.is_array() && !st.empty() && st.back() == "idle" && practice()["focused"] == true;
      },
      10s))
      << page_heard("__status").dump() << practice().dump();
  // The paste into our own page is confirmed like one into any application: the field read back through the
  // web view's embedded accessible, no failed pill, no warning that the field takes no text.
  auto pasted_and_confirmed = [&](int dictations) {
    int typed = 0;
    for (const auto& line : page_heard("__log"))
      typed += line.get<std::string>().find("Text typed") != std::string::npos ? 1 : 0;
    const std::string statuses = page_heard("__status").dump();
    EXPECT_EQ(statuses.find("failed"), std::string::npos) << statuses;
    EXPECT_EQ(typed, dictations) << page_heard("__log").dump();
    EXPECT_EQ(page_heard("__focusWarning"), Value::array());
  };
  pasted_and_confirmed(1);

  // Once more with the on-screen key, held by the WebDriver pointer: the field empties while it listens and
  // gets the words again.
  auto key = session.client().find_css(".vq-try-key");
  ASSERT_TRUE(key) << key.error().message();
  const std::string pointer_session = "/session/" + session.client().session() + "/actions";
  auto pointer = [&](Value steps) {
    return session.client().request(
        "POST", pointer_session,
        Value{{"actions", Value::array({Value{{"type", "pointer"},
                                              {"id", "mouse"},
                                              {"parameters", Value{{"pointerType", "mouse"}}},
                                              {"actions", std::move(steps)}}})}});
  };
  const Value origin = Value{{"element-6066-11e4-a52e-4f735466cecf", *key}};
  auto pressed = pointer(
      Value::array({Value{{"type", "pointerMove"}, {"duration", 0}, {"origin", origin}, {"x", 0}, {"y", 0}},
                    Value{{"type", "pointerDown"}, {"button", 0}}}));
  ASSERT_TRUE(pressed) << pressed.error().message();
  const bool again = testing_support::eventually(
      [&] {
        const Value st = page_heard("__status");
        int n = 0;
        for (const auto& v : st) n += v == "listening" ? 1 : 0;
        return n == 2;
      },
      15s);
  if (again) {
    EXPECT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + tone.string()));
    seen = practice();
    EXPECT_EQ(seen["state"], "holding") << seen.dump();
    EXPECT_EQ(seen["field"], "") << seen.dump();
  }
  auto released = pointer(Value::array({Value{{"type", "pointerUp"}, {"button", 0}}}));
  ASSERT_TRUE(released) << released.error().message();
  ASSERT_TRUE(again) << page_heard("__status").dump() << practice().dump();
  EXPECT_TRUE(testing_support::eventually(
      [&] {
        seen = practice();
        return seen.is_object() && seen["state"] == "success" && seen["field"] == "hi.";
      },
      20s))
      << seen.dump();
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        const Value st = page_heard("__status");
        int idles = 0;
        for (const auto& v : st) idles += v == "idle" ? 1 : 0;
        return idles == 2;
      },
      10s))
      << page_heard("__status").dump();
  pasted_and_confirmed(2);

  // Continue: the last step quotes the first sentence.
  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually([&] { return step_key(session) == "done"; }, 5s))
      << step_key(session);
  // The step fits the window with its first sentence: nothing below the fold, where no scrollbar shows.
  auto fits = session.client().execute(
      "const body = document.querySelector('.vq-ob-body');"
      "const e = document.querySelector('.vq-ob-first-text');"
      "return {scroll: body.scrollHeight, client: body.clientHeight,"
      " bottom: e ? e.getBoundingClientRect().bottom : -1, bodyBottom: "
      "body.getBoundingClientRect().bottom};");
  ASSERT_TRUE(fits && fits->is_object());
  EXPECT_LE((*fits)["scroll"].get<double>(), (*fits)["client"].get<double>()) << fits->dump();
  EXPECT_LE((*fits)["bottom"].get<double>(), (*fits)["bodyBottom"].get<double>()) << fits->dump();
  auto quoted =
      session.client().execute("return document.querySelector('.vq-ob-body').textContent.includes('hi.');");
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted, true);
  // The quote sits in the step's scrolling column: scrolled to, it lies inside the column's visible part.
  auto shown = session.client().execute(
      "const body = document.querySelector('.vq-ob-body');"
      "const e = document.querySelector('.vq-ob-first-text');"
      "if (!e) return 'none'; e.scrollIntoView({block: 'nearest'});"
      "const b = body.getBoundingClientRect(), r = e.getBoundingClientRect();"
      "return {text: e.textContent, top: r.top, bottom: r.bottom, bodyTop: b.top, bodyBottom: b.bottom};");
  ASSERT_TRUE(shown);
  ASSERT_TRUE(shown->is_object()) << shown->dump();
  EXPECT_EQ((*shown)["text"], "hi.");
  EXPECT_GE((*shown)["top"].get<double>(), (*shown)["bodyTop"].get<double>()) << shown->dump();
  EXPECT_LE((*shown)["bottom"].get<double>(), (*shown)["bodyBottom"].get<double>()) << shown->dump();
  shoot(session, std::string(c.name) + "-practice-done");

  // "Start using Voxquill": onboarded, and the hold key dictates into another application as well.
  ASSERT_TRUE(testing_support::press_onboarding_footer(session));
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        auto s = vq::json::parse(home.settings_text());
        return s && (*s)["general"]["onboarded"] == true;
      },
      5s))
      << home.settings_text();
  testing_support::TextFixtureProcess fixture;
  ASSERT_TRUE(fixture.ok()) << "the GTK fixture did not come up";
  ASSERT_EQ(fixture.ask("focus entry"), "ok");
  // The key goes down once the fixture is in front: the dictation then names it as the application to
  // return to.
  ASSERT_TRUE(testing_support::eventually([&] { return active_window_pid(x.get()) == fixture.pid(); }, 10s))
      << active_window_pid(x.get());
  hold_key(true);
  const bool third = testing_support::eventually(
      [&] {
        int n = 0;
        for (const auto& v : page_heard("__status")) n += v == "listening" ? 1 : 0;
        return n == 3;
      },
      15s);
  if (third) {
    EXPECT_TRUE(testing_support::shell_ok("paplay --device=mic_feed " + tone.string()));
  }
  hold_key(false);
  ASSERT_TRUE(third) << page_heard("__status").dump();
  EXPECT_TRUE(testing_support::eventually(
      [&] { return testing_support::fixture_text(fixture.ask("get entry")) == "hi."; }, 40s))
      << testing_support::fixture_text(fixture.ask("get entry"));
}

INSTANTIATE_TEST_SUITE_P(Homes, PracticeE2E,
                         testing::Values(PracticeCase{"fresh", "system", "system"},
                                         PracticeCase{"english-dark", "en", "dark"}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
