// The program of the translation window benchmarks: a build of the real program with its real front end and
// the added commands of probe/translate_emit_commands.cpp, started by WebKitWebDriver with --automation in a
// HOME of its own set up as a live session needs it (the tiny tone model, the local HTTP server as the chat
// API, an API key), with an XTest connection that taps Left Control, the translate key.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "chat_api.hpp"
#include "frame_rounds.hpp"
#include "mpris_player.hpp"  // testing_support::eventually
#include "persist/settings/user_settings.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"
#include "webdriver.hpp"
#include "x_key_tapper.hpp"

// After the others: Xlib's macros (None, Bool, Status) would break their headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace bench_translate {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench_frames::INVOKE;
using bench_frames::wall_ms;
using testing_support::TestHttpServer;
using vq::json::Value;

// The chat API: every request answered with one streamed sentence (a translation or the summary's record).
inline TestHttpServer::MakeReply chat_api() {
  return [](const testing_support::RecordedRequest& r) {
    const bool summary = r.body.find("headline") != std::string::npos;
    return testing_support::chat_reply(
        summary ? "{\"title\": \"Bench\", \"summary\": \"A benchmark.\", \"tags\": []}" : "基准翻译。");
  };
}

// Until the page's DOM has not changed in size for one second; answers true.
inline constexpr const char* SETTLED = R"JS(
  const done = arguments[arguments.length - 1];
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  (async () => {
    let n = -1, since = performance.now();
    while (performance.now() - since < 1000) {
      await frame();
      const m = document.getElementsByTagName('*').length;
      if (m !== n) { n = m; since = performance.now(); }
    }
    done(true);
  })();
)JS";

inline constexpr const char* MAIN_VIEW = "#root > [data-window]";
inline constexpr const char* TRANSLATE_VIEW = ".tx-root.tx-mode-chat[data-window=\"translate\"]";

// A HOME set up for a live session: the tiny tone model as the speech engine, the chat API as the
// translation model, Chinese and English, interpretation on; then `set` over its settings.
inline void set_up_session_home(testing_support::TempHome& home,
                                const std::function<void(settings::UserSettings&)>& set = {}) {
  home.set_up_live_session(VOXQUILL_BENCH_STT_MODELS, set);
}

// One program in a HOME set up for a live session, with this benchmark's key tapper.
class Program {
 public:
  explicit Program(TestHttpServer& server) {
    set_up_session_home(home_);
    started_ = wall_ms();
    session_ = std::make_unique<testing_support::WebDriverSession>(
        VOXQUILL_BENCH_TRANSLATE_BIN, home_.env({{"VOXQUILL_PLATFORM", "linux"},
                                                 {"VOXQUILL_SERVER_BASE", server.url()},
                                                 {"OPENAI_API_KEY", "sk-bench"}}));
  }
  ~Program() { session_.reset(); }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool ok() const { return key_.ok() && session_->ok(); }
  double started() const { return started_; }
  testing_support::WebDriverClient& client() { return session_->client(); }
  // The program's HOME, which tells its processes from those of other programs of the same build.
  const fs::path& home() const { return home_.path(); }

  // The current window made the one of `fragment` once its page shows `selector`.
  bool open(const std::string& fragment, const std::string& selector) {
    return testing_support::eventually(
        [&] {
          if (!session_->switch_to_view(fragment)) return false;
          auto r = client().execute("return document.querySelector(arguments[0]) !== null;",
                                    Value::array({selector}));
          return r && *r == true;
        },
        15s);
  }
  // The speech engine ready and the session's audio tap made, as before a user's first key.
  bool ready() {
    const bool engine = testing_support::eventually(
        [&] {
          auto r = invoke("stt_engine_status", Value{{"engine", "zipformer"}});
          return r["ok"] == true && r["value"].is_object() && r["value"]["state"] == "ready";
        },
        30s);
    (void)testing_support::eventually(
        [&] {
          return testing_support::read_file(home_.data() / "translate-debug.log").find("TAP created") !=
                 std::string::npos;
        },
        15s);
    return engine;
  }
  // A command through the current page's bridge: {ok, value}, or null when the script failed.
  Value invoke(const std::string& command, const Value& args = Value::object()) {
    auto r = client().execute_async(INVOKE, Value::array({command, args}));
    return r ? *r : Value();
  }
  // The translate key, then the translation window's chat layout. Empty, or what failed.
  std::string open_translation_window() {
    tap();
    if (!open("#translate", TRANSLATE_VIEW))
      return "the translate key showed no translation window: " + log_tail();
    return "";
  }
  // A user's first session: the main window's view and the engine ready, the translate key, the window's
  // page settled. Empty, or what failed.
  std::string start_session() {
    if (!ok() || !open("", MAIN_VIEW) || !ready())
      return "the program did not start or its engine never got ready";
    if (std::string fault = open_translation_window(); !fault.empty()) return fault;
    auto settled = client().execute_async(SETTLED);
    if (!settled || *settled != true) return "the window's page did not settle";
    return "";
  }
  // The end of the session's debug log, for a failure's message.
  std::string log_tail() const {
    const std::string log = testing_support::read_file(home_.data() / "translate-debug.log");
    return log.size() > 600 ? log.substr(log.size() - 600) : log;
  }
  void tap() { key_.tap(); }

 private:
  testing_support::TempHome home_;
  testing_support::XKeyTapper key_{XK_Control_L};  // the translate key
  double started_ = 0;
  std::unique_ptr<testing_support::WebDriverSession> session_;
};

}  // namespace bench_translate
