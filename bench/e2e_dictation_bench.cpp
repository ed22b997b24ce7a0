// Whole dictations, one after another, through the flow the program installs at start-up: the hot-key
// listener over the platform's event tap, the key-down warm start, the microphone, the recording session,
// the final stage at the raw level (no polish) and the paste into a focused field, then the closing step.
// Everything runs in this process on the real clock; only the clock the flow waits on is wrapped, to note
// its sleeps. The transcription is the real `transcribe_impl` with the cloud engine, against the local HTTP
// server of the tests.
//
// Per dictation, from the key-up (stamped right before the release is handed to the event tap):
// - `M`: to the moment the paste is known to be Pasted — the start of the paste's last wait, which follows
//   the confirmation read that saw the text — less the decode time (from the call into the transcription
//   to its job's end, timed by a wrapper around the final stage's engine);
// - `W`: the fixed waits on that path, 20 ms between the pasteboard write and the key stroke plus the first
//   30 ms confirmation poll;
// - `line`: to the "STAGE paste" debug line, less the decode time. The paste answers only once 300 ms have
//   passed since its key stroke (nothing may restore the pasteboard before that), and the line follows the
//   answer, so its fixed waits are 20 + 300 ms.
// Figures over 20 dictations after an unmeasured warm-up (up to three tries: first uses fall on it):
// medians and 90th percentiles, plus the legs that say where the time goes (key-up → hand-over to the
// final stage; the stage up to its history entry, less decode; the history entry, in memory and sent,
// its two synced files left to the history's writer thread; the paste's own work, less W). The data folder
// lies under TMPDIR (/tmp when unset), whose file system sets what those synced writes cost.
//
// - BM_DictationE2E_Sim: the simulated roles (event tap, microphone fed 10 ms blocks in real time, editor
//   field of the simulated desktop). Target: M − W < 30 ms.
// - BM_DictationE2E_Xvfb: the Linux roles on run-bench's private X server, accessibility bus and sound
//   server: XInput 2 tap with the key-up posted through XTest by a connection of our own, PulseAudio
//   microphone with a tone played into its feed sink, the GTK text fixture's focused entry, AT-SPI reads.
//   Target: M < 120 ms.
// - BM_DictationRealUse_Xvfb: the path of a real use, in the real program (`voxquill --hidden`, the built
//   front end, its overlay pill's page live in WebKit) on run-bench's private X server and sound server:
//   a few seconds of espeak-ng speech played into the microphone while this process holds the hold key
//   through XTest, the cloud transcription and a streamed chat polish (one delta per word) played by the
//   local HTTP server, the GTK text fixture's focused entry as the target. Per dictation, in ms from the
//   key-up (stamped right before the release is posted), on the one monotonic clock of the machine: the
//   program's stage lines (its debug log, whole milliseconds of the system clock, set against the monotonic
//   clock at each dictation), the server's own stamps (a request fully received, its answer sent; the
//   stream's last piece released) and the fixture's (the Ctrl+V key press it handled, the entry's change).
//   `total` = key-up → the field shows the text; `cloud` = the time the server spends answering (request
//   received → answer sent, for the transcription and for the stream); `share` = total − cloud, VoxQuill's
//   own share. Goal: share ≤ 90 ms median. The legs add up to the total:
//   closed (key-up → "STAGE processing_begin": the recording closed), upload (→ the transcription request
//   received), stt (the server's answer time), to_chat (answer sent → chat request received), chat (the
//   stream: received → its last piece), gate (stream end → "STAGE transcript_ready": the reply read, the
//   gate, the review's check), history (→ "STAGE pasting": the history entry), stroke (→ the fixture's
//   Ctrl+V: field snapshot, pasteboard saved and written, the 20 ms settle, the checks, the post), shown
//   (→ the entry's change: the fixture reads our pasteboard, which the program's GTK thread serves).
//   The label lists every dictation as [closed|stt in, out|chat in, end|ready pasting stroke shown =share].
//   VOXQUILL_BENCH_SHOT=<file.png> keeps a screenshot from 150 ms after the second key-up (the pill on
//   screen while the cloud answers), VOXQUILL_BENCH_LOGS=<folder> the program's output and debug log.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "application/shell/flow_wiring.hpp"
#include "base/app/app_handle.hpp"
#include "base/app/app_handle_testing.hpp"
#include "base/app/events.hpp"
#include "base/http/server_addresses.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/services/services_testing.hpp"
#include "capture/audio/audio.hpp"
#include "desktop_bench.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "flow_world.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/listener.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "png_file.hpp"
#include "temp_home.hpp"
#include "test_http_server.hpp"
#include "text_fixture_process.hpp"
#include "voxquill_process.hpp"
#include "x_capture.hpp"

// After the project headers: Xlib's macros would break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace dp = dictation_pipeline;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int DICTATIONS = 20;
constexpr const char* TRANSCRIPT = "Please send the report before noon.";
// The fixed waits up to the confirmation (write settle + first poll) and up to the paste's answer.
constexpr double W_MS =
    std::chrono::duration<double, std::milli>(app_input::WRITE_SETTLE + app_input::CONFIRM_POLL).count();
constexpr double LINE_WAITS_MS =
    std::chrono::duration<double, std::milli>(app_input::WRITE_SETTLE + app_input::CONFIRM_WINDOW).count();

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nearest-rank percentile.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())));
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// The real clock, noting each sleep: the sleeping thread, when it began and ended.
class SleepLogClock final : public runtime::Clock {
 public:
  struct Sleep {
    std::thread::id thread;
    runtime::TimePoint from;
    runtime::TimePoint to;
    runtime::Duration asked;  // deadline − from
    bool asked_for(runtime::Duration d) const {
      return asked <= d && asked > d - std::chrono::microseconds(50);
    }
  };
  runtime::TimePoint now() const override { return runtime::SteadyClock::now(); }
  runtime::SystemTime system_now() const override { return std::chrono::system_clock::now(); }
  bool sleep_until(runtime::TimePoint deadline, std::stop_token stop) override {
    const runtime::TimePoint from = now();
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    const bool slept = !cv.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
    std::lock_guard log(mu_);
    sleeps_.push_back({std::this_thread::get_id(), from, now(), deadline - from});
    return slept;
  }
  // The sleeps of `thread` that began at or after `from` and ended by `to`, in order.
  std::vector<Sleep> sleeps_of(std::thread::id thread, runtime::TimePoint from, runtime::TimePoint to) const {
    std::vector<Sleep> out;
    std::lock_guard lock(mu_);
    for (const Sleep& s : sleeps_)
      if (s.thread == thread && s.from >= from && s.to <= to) out.push_back(s);
    std::sort(out.begin(), out.end(), [](const Sleep& a, const Sleep& b) { return a.from < b.from; });
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    sleeps_.clear();
  }

 protected:
  void wait_step(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                 runtime::TimePoint deadline) override {
    cv.wait_until(lock, deadline);
  }

 private:
  mutable std::mutex mu_;
  std::vector<Sleep> sleeps_;
};

// What one dictation showed, stamped where it happened.
struct Stamps {
  std::vector<std::pair<std::string, Clock::time_point>> statuses;  // voxquill://status, in order
  std::optional<Clock::time_point> decode_from, decode_to;          // the transcription
  std::optional<Clock::time_point> ready;                           // the "STAGE transcript_ready" line
  std::optional<Clock::time_point> pasting;                         // the "STAGE pasting" line
  std::thread::id stage_thread;                                     // the thread that wrote it
  std::optional<Clock::time_point> line;                            // the "STAGE paste" line
  std::string outcome;                                              // its last word
  std::vector<std::string> logs;                                    // runtime log lines
};

// The events the windows would get and the flow's debug lines, stamped on arrival.
class Probe final : public app::EventEmitter {
 public:
  vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) override {
    const auto at = Clock::now();
    std::lock_guard lock(mu_);
    if (event == state::STATUS_EVENT && payload.is_string()) {
      s_.statuses.emplace_back(payload.get<std::string>(), at);
    } else if (event == state::LOG_EVENT && payload.is_object() && payload.contains("message")) {
      s_.logs.push_back(payload["message"].get<std::string>());
    }
    cv_.notify_all();
    return {};
  }
  void dbg(std::string_view line) {
    const auto at = Clock::now();
    std::lock_guard lock(mu_);
    if (line.starts_with("STAGE transcript_ready ")) {
      s_.ready = at;
    } else if (line.starts_with("STAGE pasting ")) {
      s_.pasting = at;
      s_.stage_thread = std::this_thread::get_id();
    } else if (line.starts_with("STAGE paste ")) {
      s_.line = at;
      s_.outcome = std::string(line.substr(line.rfind(' ') + 1));
    }
    cv_.notify_all();
  }
  void decode(Clock::time_point from, Clock::time_point to) {
    std::lock_guard lock(mu_);
    s_.decode_from = from;
    s_.decode_to = to;
  }

  Stamps take() {
    std::lock_guard lock(mu_);
    return std::exchange(s_, Stamps{});
  }
  // Waits (real time, bounded) until `done` holds of what arrived so far.
  bool wait(const std::function<bool(const Stamps&)>& done, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return done(s_); });
  }
  static bool has_status(const Stamps& s, std::string_view status) {
    return std::any_of(s.statuses.begin(), s.statuses.end(),
                       [&](const auto& e) { return e.first == status; });
  }
  static bool has_log(const Stamps& s, std::string_view line) {
    return std::find(s.logs.begin(), s.logs.end(), line) != s.logs.end();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  Stamps s_;
};

// One measured dictation, in milliseconds.
// The legs add up: m = handover + stage + history + paste_work + W.
struct Figures {
  double m = 0;         // key-up → Pasted, less decode
  double line = 0;      // key-up → "STAGE paste", less decode
  double decode = 0;    // inside the transcription
  double handover = 0;  // key-up → the session's last "processing" (the hand-over to the final stage)
  double stage = 0;     // hand-over → "STAGE transcript_ready", less decode (transcript, rewrite, suspects)
  double history = 0;   // "STAGE transcript_ready" → "STAGE pasting": the history entry, written to disk
  double paste_work = 0;  // "STAGE pasting" → Pasted, less W
  double waits = 0;       // the write settle and the first poll as slept
  // The paste work's parts: up to the settle (field snapshot, pasteboard saved and written), between the
  // settle and the poll (the checks again, the key stroke), after the poll (the confirming read).
  double paste_before = 0, paste_stroke = 0, paste_read = 0;
  double extra_polls = 0;  // confirmation polls after the first (their time is in paste_read)
};

// The flow as start-up installs it (services and flow hooks, the dictation flow), with the final stage's
// engine wrapped to time its transcription, the clock the flow waits on noting its sleeps, the debug lines
// going to the probe, and the cloud transcription answered by the local server.
class FlowUnderTest {
 public:
  FlowUnderTest() {
    // The data folder (history, daily counts) under TMPDIR: its file system decides what the history's
    // synced writes cost.
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/voxquill-bench-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl.data());
    app::reset_app_handle_for_tests();
    app::AppHandle h;
    h.data_dir = dir_ / "data";
    fs::create_directories(*h.data_dir);
    h.emitter = probe_;
    app::set_app_handle(std::move(h));

    server_.on(
        "POST", "/v1/audio/transcriptions",
        testing_support::TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + TRANSCRIPT + "\"}"));
    http::set_server_addresses(http::ServerAddresses::all_at(server_.url()));
    ::setenv("OPENAI_API_KEY", "sk-bench-openai", 1);
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.onboarded = true;
      s.general.sound_feedback = false;
      s.provider.mode = settings::EngineMode::Online;
      s.output.rewrite_level = settings::RewriteLevel::Raw;
    });
    for (auto* f : {&dp::PREWARM_ACTIVE, &dp::PREWARM_CANCEL, &dp::PREWARM_GO, &dp::STOP_ATOMIC,
                    &dp::RECORDING_CANCELLED}) {
      f->store(false);
    }

    dp::install_flow_env_for_tests({&clock_, nullptr,
                                    [probe = probe_](std::string_view line) { probe->dbg(line); },
                                    [this](std::function<void()> body) { threads_.spawn(std::move(body)); }});
    services::install_hooks(shell::process_service_hooks());
    dp::install_flow_hooks(shell::process_flow_hooks());
    dictation_flow::FlowAdjustments adjust;
    adjust.final_stage = [this](dp::FinalStageEnv& env, const dp::HandOver&) {
      env.transcribe = [this, inner = env.transcribe](std::vector<int16_t> samples, bool partials,
                                                      std::stop_token stop) {
        const auto from = Clock::now();
        auto job = inner(std::move(samples), partials, std::move(stop));
        return hop_.spawn_blocking([this, from, job = std::move(job)]() mutable -> vq::Result<std::string> {
          auto done = job.wait();
          probe_->decode(from, Clock::now());
          if (!done) return vq::unexpected(vq::Error("the transcription gave nothing"));
          return std::move(*done);
        });
      };
    };
    dictation_flow::install_dictation_flow(std::move(adjust));
    hotkey::refresh_translate_hotkey();
    hotkey::refresh_input_hotkey();
  }
  ~FlowUnderTest() {
    listener_.reset();
    // The last paste's learning watch ends within 100 ms of a newer paste generation; the flow's own
    // threads (closing step, recording writes) end by themselves.
    (void)learning::advance_newest_paste();
    const auto limit = Clock::now() + 10s;
    while ((threads_.running() > 0 && Clock::now() < limit)) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(200ms);
    threads_.join();
    dictation_flow::reset_dictation_flow_for_tests();
    dp::reset_flow_hooks_for_tests();
    services::reset_hooks_for_tests();
    dp::reset_flow_env_for_tests();
    http::set_server_addresses(std::nullopt);
    ::unsetenv("OPENAI_API_KEY");
    settings::reset_user_settings_for_tests();
    app::reset_app_handle_for_tests();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  const fs::path& dir() const { return dir_; }
  Probe& probe() { return *probe_; }

  // Starts the hot-key listener over the installed platform's tap and waits until its tap is active.
  bool listen() {
    listener_ = std::make_unique<hotkey::HotkeyListener>(
        app::app_handle(), state_, platform::current()->event_tap(), runtime::real_clock());
    listener_->start();
    return probe_->wait([](const Stamps& s) { return Probe::has_log(s, "Hotkey event tap active"); }, 10s);
  }

  // One dictation: `press` holds the key, the go is awaited, the microphone runs `hold` more, `release` lets
  // go right after the key-up stamp; then the paste line and the closing step are awaited. Answers the
  // figures, or why there are none.
  std::variant<Figures, std::string> dictate(const std::function<void()>& press,
                                             const std::function<void()>& release, Clock::duration hold) {
    (void)probe_->take();
    clock_.clear();
    press();
    if (!probe_->wait([](const Stamps& s) { return Probe::has_status(s, "listening"); }, 5s)) {
      release();
      return std::string("the hold did not start a recording");
    }
    std::this_thread::sleep_for(hold);  // the user speaking
    const auto up = Clock::now();
    release();
    const bool closed = probe_->wait(
        [](const Stamps& s) {
          return s.line && (Probe::has_status(s, "idle") || Probe::has_status(s, "failed"));
        },
        15s);
    const Stamps s = probe_->take();
    if (!closed || !s.line) return std::string("no paste line after the key-up");
    if (s.outcome != "Pasted") return "the paste ended " + s.outcome;
    if (!s.decode_from || !s.decode_to) return std::string("no transcription was timed");
    if (!s.ready || !s.pasting) return std::string("no stage lines before the paste");

    // The paste's sleeps, told apart by what they asked for: the write settle, the confirmation polls,
    // then the wait to 300 ms after the key stroke, which begins right after the read that confirmed the
    // paste (when the polls reached 300 ms there is none, and the answer comes at once).
    const auto sleeps = clock_.sleeps_of(s.stage_thread, *s.pasting, *s.line);
    const auto settle = std::find_if(sleeps.begin(), sleeps.end(),
                                     [](const auto& z) { return z.asked_for(app_input::WRITE_SETTLE); });
    if (settle == sleeps.end() || settle + 1 == sleeps.end() ||
        !(settle + 1)->asked_for(app_input::CONFIRM_POLL))
      return std::string("the paste's settle and first poll were not seen");
    const auto poll = settle + 1;
    auto after_polls = poll + 1;
    while (after_polls != sleeps.end() && after_polls->asked_for(app_input::CONFIRM_POLL)) ++after_polls;
    const Clock::time_point pasted = after_polls != sleeps.end() ? after_polls->from : *s.line;
    // The session's own "processing": the last one before the final stage's paste.
    std::optional<Clock::time_point> handed;
    for (const auto& [status, at] : s.statuses)
      if (status == "processing" && at >= up && at <= *s.pasting) handed = at;
    if (!handed) return std::string("no processing status after the key-up");

    Figures f;
    f.decode = ms(*s.decode_to - *s.decode_from);
    f.m = ms(pasted - up) - f.decode;
    f.line = ms(*s.line - up) - f.decode;
    f.handover = ms(*handed - up);
    f.stage = ms(*s.ready - *handed) - f.decode;
    f.history = ms(*s.pasting - *s.ready);
    f.waits = ms(settle->to - settle->from) + ms(poll->to - poll->from);
    f.extra_polls = static_cast<double>(after_polls - poll - 1);
    f.paste_work = ms(pasted - *s.pasting) - W_MS;
    f.paste_before = ms(settle->from - *s.pasting);
    f.paste_stroke = ms(poll->from - settle->to);
    f.paste_read = ms(pasted - poll->to);
    return f;
  }

  // A warm-up dictation, then the measured ones; sets the counters. `between` readies the field.
  void run(benchmark::State& st, const std::function<void()>& press, const std::function<void()>& release,
           const std::function<void()>& between) {
    // First uses (the accessibility bus, the keyring's activation, the HTTP connection) fall on the warm-up,
    // which may take a few tries.
    int warm_ups = 0;
    for (;; ++warm_ups) {
      between();
      auto got = dictate(press, release, 300ms);
      std::this_thread::sleep_for(200ms);  // the closing step's last events, the watchdog's next ticks
      if (std::holds_alternative<Figures>(got)) break;
      if (warm_ups == 2) {
        st.SkipWithError(("warm-up: " + std::get<std::string>(got)).c_str());
        return;
      }
    }
    std::vector<Figures> all;
    for (int i = 0; i < DICTATIONS; ++i) {
      between();
      auto got = dictate(press, release, 300ms);
      if (auto* why = std::get_if<std::string>(&got)) {
        st.SkipWithError(("dictation " + std::to_string(i) + ": " + *why).c_str());
        return;
      }
      all.push_back(std::get<Figures>(got));
      std::this_thread::sleep_for(200ms);
    }
    auto of = [&](double Figures::*field) {
      std::vector<double> v;
      for (const Figures& f : all) v.push_back(f.*field);
      return v;
    };
    std::vector<double> m_less_w;
    std::vector<double> line_less_waits;
    for (const Figures& f : all) {
      m_less_w.push_back(f.m - W_MS);
      line_less_waits.push_back(f.line - LINE_WAITS_MS);
    }
    st.counters["M_med"] = percentile(of(&Figures::m), 0.5);
    st.counters["M_p90"] = percentile(of(&Figures::m), 0.9);
    st.counters["W"] = W_MS;
    st.counters["MW_med"] = percentile(m_less_w, 0.5);
    st.counters["MW_p90"] = percentile(m_less_w, 0.9);
    st.counters["line_med"] = percentile(of(&Figures::line), 0.5);
    st.counters["line_p90"] = percentile(of(&Figures::line), 0.9);
    st.counters["lineW_med"] = percentile(line_less_waits, 0.5);
    st.counters["decode_med"] = percentile(of(&Figures::decode), 0.5);
    st.counters["handover_med"] = percentile(of(&Figures::handover), 0.5);
    st.counters["stage_med"] = percentile(of(&Figures::stage), 0.5);
    st.counters["history_med"] = percentile(of(&Figures::history), 0.5);
    st.counters["history_p90"] = percentile(of(&Figures::history), 0.9);
    st.counters["paste_med"] = percentile(of(&Figures::paste_work), 0.5);
    st.counters["paste_before_med"] = percentile(of(&Figures::paste_before), 0.5);
    st.counters["paste_stroke_med"] = percentile(of(&Figures::paste_stroke), 0.5);
    st.counters["paste_read_med"] = percentile(of(&Figures::paste_read), 0.5);
    st.counters["waits_med"] = percentile(of(&Figures::waits), 0.5);
    st.counters["dictations"] = static_cast<double>(all.size());
    double extra = 0;
    for (const Figures& f : all) extra += f.extra_polls;
    st.counters["extra_polls"] = extra;
    st.counters["warm_ups"] = warm_ups + 1;
  }

 private:
  fs::path dir_;
  std::shared_ptr<Probe> probe_ = std::make_shared<Probe>();
  // Never destroyed: a worker of the last session may still be asleep on it.
  SleepLogClock& clock_ = *new SleepLogClock;
  testing_support::FlowThreads threads_;
  // The hop that notes the end of the transcription's job before the final stage sees it.
  runtime::BlockingPool hop_{1, runtime::real_clock()};
  testing_support::TestHttpServer server_;
  state::SharedRuntimeState state_ = state::make_runtime_state();
  std::unique_ptr<hotkey::HotkeyListener> listener_;
};

void report_time(benchmark::State& st) {
  for (auto _ : st)
    st.SetIterationTime(st.counters.count("M_med") ? st.counters["M_med"].value / 1000.0 : 0.0);
}

void BM_DictationE2E_Sim(benchmark::State& st) {
  auto owned = platform::make_sim_platform();
  platform::SimPlatform* sim = owned.get();
  platform::reset_current_for_tests();
  platform::install(std::move(owned));
  const int field = testing_support::add_editor(sim->sim_desktop(), 101);
  sim->sim_audio_input().plug("Bench Mic");
  sim->sim_event_tap().set_trusted(true);
  // The process's warm microphone and media gate stay bound to the first platform that used them, and
  // this one goes away after the case: the simulated microphone is opened directly (the stop path is the
  // same recorder's), and the media gate, which nothing on the simulated desktop would answer, is left out
  // (its pause runs on a thread of its own at the key-down, its resume after the paste).
  const std::optional<audio::AudioEnv> audio_env = audio::process_env();
  {
    FlowUnderTest flow;
    dp::ControlRoles roles;
    roles.open_microphone = [&](const audio::StopFlag& stop) {
      return audio::ContinuousRecorder::create(*audio_env, stop);
    };
    roles.media_pause_if_playing = [] {};
    roles.media_resume_if_we_paused = [] {};
    dp::update_control_roles(roles);
    // The microphone: 10 ms blocks of a 440 Hz tone, in real time, as a sound server delivers them.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
      std::vector<float> block(480);
      size_t n = 0;
      auto next = Clock::now();
      while (feeding.load()) {
        for (float& s : block)
          s = 0.3f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(n++) / 48000.0f);
        sim->sim_audio_input().feed_f32(block);
        next += 10ms;
        std::this_thread::sleep_until(next);
      }
    });
    namespace f = platform::tap_flags;
    constexpr uint16_t FN = 63;
    auto& tap = sim->sim_event_tap();
    if (!flow.listen()) {
      st.SkipWithError("the simulated tap did not start");
    } else {
      flow.run(
          st, [&] { tap.flags_changed(FN, f::FN); }, [&] { tap.flags_changed(FN, 0); },
          [&] {
            sim->sim_desktop().change_node(field, [](platform::SimDesktop::Node& n) {
              n.value = "";
              n.selection = platform::AxRange{0, 0};
            });
          });
    }
    feeding.store(false);
    feeder.join();
  }
  dp::reset_control_roles_for_tests();
  report_time(st);
  platform::reset_current_for_tests();
}
BENCHMARK(BM_DictationE2E_Sim)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A child process of ours (the tone player), ended when this goes.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  bool ok() const { return pid_ > 0; }

 private:
  pid_t pid_ = 0;
};

// Waits (real time, up to 5 s) until another client hears the tone on mic_feed's monitor. A null sink
// passes nothing to its monitor for up to about two seconds after a deep-buffered player starts writing into
// it, so a hold made before that records no audio at all.
bool tone_heard(const fs::path& scratch) {
  for (int i = 0; i < 15; ++i) {
    (void)std::system(("timeout 0.3 parec --device=mic_feed.monitor --format=s16le --channels=1 --rate=48000 "
                       "--latency-msec=20 > '" +
                       scratch.string() + "' 2>/dev/null")
                          .c_str());
    std::ifstream in(scratch, std::ios::binary);
    int16_t s = 0;
    while (in.read(reinterpret_cast<char*>(&s), sizeof s))
      if (std::abs(static_cast<int>(s)) > 3000) return true;
  }
  return false;
}

void BM_DictationE2E_Xvfb(benchmark::State& st) {
  if (!desktop_bench::private_x_session(st)) return;
  platform::reset_current_for_tests();
  platform::install(platform::make_linux_platform());
  if (!platform::current()->audio_input().default_device()) {
    st.SkipWithError("no sound server (run-bench nests support/with_pulseaudio.sh in the X session)");
    platform::reset_current_for_tests();
    return;
  }
  Display* poster = XOpenDisplay(nullptr);
  if (!poster) {
    st.SkipWithError("no X display");
    platform::reset_current_for_tests();
    return;
  }
  const int key = XKeysymToKeycode(poster, XK_Control_R);
  {
    FlowUnderTest flow;
    const std::optional<desktop::Desktop> d = dp::flow_desktop();
    testing_support::TextFixtureProcess fx;
    // The microphone hears a tone the whole time (bounded: two minutes).
    const std::string tone = (flow.dir() / "tone.wav").string();
    const bool made =
        std::system(
            ("timeout 30 sox -q -n -r 48000 -c 1 -b 16 '" + tone + "' synth 120 sine 440 vol 0.3").c_str()) ==
        0;
    std::optional<Child> player;
    if (made) player.emplace(std::vector<std::string>{"paplay", "--device=mic_feed", tone});
    if (!made || !player->ok() || !tone_heard(flow.dir() / "heard.raw")) {
      st.SkipWithError("could not play the tone into mic_feed");
    } else if (!d || !fx.ok() || !testing_support::focus_fixture_field(fx, *d, "entry")) {
      st.SkipWithError("the text fixture did not come up focused");
    } else if (!flow.listen()) {
      st.SkipWithError("the event tap did not start");
    } else {
      auto post = [&](bool down) {
        XTestFakeKeyEvent(poster, key, down ? True : False, CurrentTime);
        XFlush(poster);
      };
      flow.run(
          st, [&] { post(true); }, [&] { post(false); }, [&] { (void)fx.ask("text entry 0 "); });
    }
  }
  XCloseDisplay(poster);
  report_time(st);
  platform::reset_current_for_tests();
}
BENCHMARK(BM_DictationE2E_Xvfb)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- The path of a real use: the real program, real speech, a streamed polish, the live pill ----

constexpr int REAL_DICTATIONS = 20;
constexpr const char* SPOKEN = "the quarterly report is almost done and I will send it before noon";
constexpr const char* POLISHED = "The quarterly report is almost done, and I will send it before noon.";
// How long the played cloud thinks: before the transcription's answer, before the stream's first delta and
// between its deltas. All of it is the server's time, taken out of the share.
constexpr auto STT_THINK = 120ms;
constexpr auto CHAT_FIRST = 150ms;
constexpr auto CHAT_GAP = 10ms;

// The server's stamps of one dictation.
struct CloudStamps {
  std::optional<Clock::time_point> stt_in, stt_out, chat_in, chat_end;
};

// The transcription and the chat APIs, stamping what they answer and when.
class PlayedCloud {
 public:
  PlayedCloud() {
    server_.on_each("POST", "/v1/audio/transcriptions", [this](const testing_support::RecordedRequest&) {
      const auto in = Clock::now();
      std::this_thread::sleep_for(STT_THINK);  // the played service thinking
      {
        std::lock_guard lock(mu_);
        s_.stt_in = in;
        s_.stt_out = Clock::now();
      }
      return testing_support::TestHttpServer::Reply::json(200, std::string("{\"text\":\"") + SPOKEN + "\"}");
    });
    server_.on_each("POST", "/openai/v1/chat/completions", [this](const testing_support::RecordedRequest&) {
      const auto in = Clock::now();
      // One delta per word, then the end; each piece waits for its gate, which the pacer opens on time.
      std::vector<std::string> pieces;
      std::string word;
      for (const char* c = POLISHED;; ++c) {
        if (*c == ' ' || *c == 0) {
          if (!word.empty())
            pieces.push_back(std::string("data: {\"choices\":[{\"delta\":{\"content\":\"") +
                             (pieces.empty() ? "" : " ") + word + "\"}}]}\n\n");
          word.clear();
          if (*c == 0) break;
        } else {
          word += *c;
        }
      }
      pieces.push_back("data: [DONE]\n\n");
      std::vector<testing_support::TestHttpServer::Chunk> chunks;
      std::vector<std::shared_ptr<testing_support::Gate>> gates;
      for (auto& p : pieces) {
        gates.push_back(std::make_shared<testing_support::Gate>());
        chunks.push_back({std::move(p), gates.back()});
      }
      std::lock_guard lock(mu_);
      s_.chat_in = in;
      pacers_.emplace_back([this, in, gates = std::move(gates)] {
        auto at = in + CHAT_FIRST;
        for (const auto& g : gates) {
          std::this_thread::sleep_until(at);
          if (g == gates.back()) {
            std::lock_guard lock(mu_);
            s_.chat_end = Clock::now();
          }
          g->open();
          at += CHAT_GAP;
        }
      });
      return testing_support::TestHttpServer::Reply::events(std::move(chunks));
    });
  }
  ~PlayedCloud() {
    server_.stop();
    for (auto& t : pacers_) t.join();
  }
  std::string url() const { return server_.url(); }
  CloudStamps take() {
    std::lock_guard lock(mu_);
    return std::exchange(s_, CloudStamps{});
  }

 private:
  testing_support::TestHttpServer server_;
  std::mutex mu_;
  CloudStamps s_;
  std::vector<std::thread> pacers_;
};

// One real-use dictation, in ms from the key-up.
struct RealUse {
  double closed = 0, stt_in = 0, stt_out = 0, chat_in = 0, chat_end = 0, ready = 0, pasting = 0, stroke = 0,
         shown = 0, pasted_line = 0;
  double total() const { return shown; }
  double cloud() const { return (stt_out - stt_in) + (chat_end - chat_in); }
  double share() const { return total() - cloud(); }
};

// The epoch milliseconds of the debug log's "[ms] STAGE <name>" lines after byte `from`, by name (the last of
// each).
std::map<std::string, uint64_t> stage_lines(const std::string& log, size_t from) {
  std::map<std::string, uint64_t> out;
  size_t at = std::min(from, log.size());
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    const std::string_view line(log.data() + at, end - at);
    at = end + 1;
    const size_t close = line.find("] STAGE ");
    if (line.empty() || line[0] != '[' || close == std::string_view::npos) continue;
    const std::string_view rest = line.substr(close + 8);
    const std::string name(rest.substr(0, rest.find(' ')));
    out[name] = std::strtoull(std::string(line.substr(1, close - 1)).c_str(), nullptr, 10);
  }
  return out;
}

void BM_DictationRealUse_Xvfb(benchmark::State& st) {
  if (!desktop_bench::private_x_session(st)) return;
  ::setenv("VOXQUILL_BIN", VOXQUILL_BENCH_APP_BIN, 0);
  testing_support::TempHome home;
  home.write_settings([](settings::UserSettings& s) {
    s.provider.mode = settings::EngineMode::Online;
    s.output.rewrite_level = settings::RewriteLevel::Polish;
  });
  const fs::path speech = home.path() / "speech.wav";
  const fs::path play = home.path() / "play.wav";
  // Played with a little silence around it, so the hold outlasts the speech by what the capture holds back.
  if (std::system(("timeout 30 espeak-ng -w '" + speech.string() + "' '" + SPOKEN + "'").c_str()) != 0 ||
      std::system(("timeout 30 sox -q '" + speech.string() + "' -r 48000 -c 1 -b 16 '" + play.string() +
                   "' pad 0.2 0.8")
                      .c_str()) != 0) {
    st.SkipWithError("espeak-ng or sox failed");
    return;
  }
  PlayedCloud cloud;
  testing_support::TextFixtureProcess fx;
  if (!fx.ok() || fx.ask("focus entry") != "ok") {
    st.SkipWithError("the text fixture did not come up focused");
    return;
  }
  testing_support::VoxquillProcess app(home.env({{"VOXQUILL_SERVER_BASE", cloud.url()},
                                                 {"OPENAI_API_KEY", "sk-bench-openai"},
                                                 {"GROQ_API_KEY", "gsk-bench-groq"}}),
                                       home.path() / "voxquill.log", {"--hidden"});
  if (!app.started() || !app.wait_for("Hotkey event tap active", 30s)) {
    st.SkipWithError("the program did not start its event tap");
    return;
  }
  Display* poster = XOpenDisplay(nullptr);
  if (!poster) {
    st.SkipWithError("no X display");
    return;
  }
  const int key = XKeysymToKeycode(poster, XK_Control_R);
  auto post = [&](bool down) {
    XTestFakeKeyEvent(poster, key, down ? True : False, CurrentTime);
    XSync(poster, False);
  };
  const fs::path debug = home.data() / "translate-debug.log";
  int key_ups = 0;
  // With VOXQUILL_BENCH_LOGS naming a folder, the program's output and debug log are kept there at the end.
  struct KeepLogs {
    const testing_support::VoxquillProcess& app;
    fs::path debug;
    ~KeepLogs() {
      const char* dir = std::getenv("VOXQUILL_BENCH_LOGS");
      if (!dir || !*dir) return;
      testing_support::write_file(fs::path(dir) / "voxquill.log", app.output());
      testing_support::write_file(fs::path(dir) / "translate-debug.log", testing_support::read_file(debug));
    }
  } keep_logs{app, debug};

  auto dictate = [&]() -> std::variant<RealUse, std::string> {
    (void)fx.ask("text entry 0 ");
    const size_t out_from = app.output().size();
    const size_t log_from = testing_support::read_file(debug).size();
    (void)cloud.take();
    post(true);
    if (!app.wait_for("Recording started", 15s, out_from)) {
      post(false);
      return std::string("the hold did not start a recording");
    }
    (void)std::system(("timeout 30 paplay --device=mic_feed '" + play.string() + "'").c_str());
    // The system clock against the monotonic one, for the debug log's stamps.
    const auto before = Clock::now();
    const auto sys = std::chrono::system_clock::now();
    const auto up = Clock::now();
    post(false);
    // With VOXQUILL_BENCH_SHOT set, the screen 150 ms after the second key-up (the pill while the cloud
    // answers) goes to that PNG file.
    std::thread shot;
    if (const char* file = std::getenv("VOXQUILL_BENCH_SHOT"); file && ++key_ups == 2) {
      shot = std::thread([file] {
        std::this_thread::sleep_for(150ms);
        if (auto image = testing_support::capture_screen({0, 0, 1280, 800}))
          (void)testing_support::write_png_rgba(file, *image);
      });
    }
    struct Join {
      std::thread& t;
      ~Join() {
        if (t.joinable()) t.join();
      }
    } join_shot{shot};
    // The system clock's reading lies between the two monotonic ones.
    const double epoch_up =
        std::chrono::duration<double, std::milli>(sys.time_since_epoch()).count() + ms(up - before) / 2;
    if (!app.wait_for("Ready", 30s, out_from)) return std::string("no \"Ready\" after the key-up");
    const CloudStamps c = cloud.take();
    const auto lines = stage_lines(testing_support::read_file(debug), log_from);
    const std::string shown = testing_support::fixture_text(fx.ask("get entry"));
    if (shown != POLISHED) {
      const std::string out = app.output().substr(std::min(out_from, app.output().size()));
      const size_t at = out.find("Rewrite:");
      return "the entry shows \"" + shown + "\" (" +
             (at == std::string::npos ? "no rewrite line" : out.substr(at, out.find('\n', at) - at)) + ")";
    }
    long long key_us = 0, changed_us = 0;
    if (std::sscanf(fx.ask("stamps").c_str(), "%lld %lld", &key_us, &changed_us) != 2)
      return std::string("the fixture gave no stamps");
    if (!c.stt_in || !c.chat_in || !c.chat_end) return std::string("the cloud was not asked twice");
    for (const char* name : {"processing_begin", "transcript_ready", "pasting", "paste"})
      if (!lines.count(name)) return std::string("no STAGE ") + name + " line";
    auto rel = [&](Clock::time_point t) { return ms(t - up); };
    auto rel_us = [&](long long us) {
      return static_cast<double>(us) / 1000.0 -
             std::chrono::duration<double, std::milli>(up.time_since_epoch()).count();
    };
    // Whole milliseconds, cut: the line's instant lies half a millisecond later on average.
    auto rel_line = [&](const char* name) { return static_cast<double>(lines.at(name)) + 0.5 - epoch_up; };
    RealUse r;
    r.closed = rel_line("processing_begin");
    r.stt_in = rel(*c.stt_in);
    r.stt_out = rel(*c.stt_out);
    r.chat_in = rel(*c.chat_in);
    r.chat_end = rel(*c.chat_end);
    r.ready = rel_line("transcript_ready");
    r.pasting = rel_line("pasting");
    r.stroke = rel_us(key_us);
    r.shown = rel_us(changed_us);
    r.pasted_line = rel_line("paste");
    return r;
  };

  int warm_ups = 0;
  for (;; ++warm_ups) {
    auto got = dictate();
    std::this_thread::sleep_for(500ms);  // the closing step, the pill going away
    if (std::holds_alternative<RealUse>(got)) break;
    if (warm_ups == 2) {
      st.SkipWithError(("warm-up: " + std::get<std::string>(got)).c_str());
      XCloseDisplay(poster);
      return;
    }
  }
  std::vector<RealUse> all;
  for (int i = 0; i < REAL_DICTATIONS; ++i) {
    auto got = dictate();
    if (auto* why = std::get_if<std::string>(&got)) {
      st.SkipWithError(("dictation " + std::to_string(i) + ": " + *why).c_str());
      XCloseDisplay(poster);
      return;
    }
    all.push_back(std::get<RealUse>(got));
    std::this_thread::sleep_for(500ms);
  }
  XCloseDisplay(poster);
  auto med = [&](const std::function<double(const RealUse&)>& f, double p = 0.5) {
    std::vector<double> v;
    for (const RealUse& r : all) v.push_back(f(r));
    return percentile(v, p);
  };
  st.counters["share_med"] = med([](const RealUse& r) { return r.share(); });
  st.counters["share_p90"] = med([](const RealUse& r) { return r.share(); }, 0.9);
  st.counters["total_med"] = med([](const RealUse& r) { return r.total(); });
  st.counters["cloud_med"] = med([](const RealUse& r) { return r.cloud(); });
  st.counters["closed"] = med([](const RealUse& r) { return r.closed; });
  st.counters["upload"] = med([](const RealUse& r) { return r.stt_in - r.closed; });
  st.counters["stt"] = med([](const RealUse& r) { return r.stt_out - r.stt_in; });
  st.counters["to_chat"] = med([](const RealUse& r) { return r.chat_in - r.stt_out; });
  st.counters["chat"] = med([](const RealUse& r) { return r.chat_end - r.chat_in; });
  st.counters["gate"] = med([](const RealUse& r) { return r.ready - r.chat_end; });
  st.counters["history"] = med([](const RealUse& r) { return r.pasting - r.ready; });
  st.counters["stroke"] = med([](const RealUse& r) { return r.stroke - r.pasting; });
  st.counters["shown"] = med([](const RealUse& r) { return r.shown - r.stroke; });
  st.counters["to_line"] = med([](const RealUse& r) { return r.pasted_line - r.shown; });
  st.counters["dictations"] = static_cast<double>(all.size());
  st.counters["warm_ups"] = warm_ups + 1;
  // Every dictation's stages, for where a slow one spent its time.
  std::string label;
  for (const RealUse& r : all) {
    char row[160];
    std::snprintf(row, sizeof row, "[%.0f|%.0f %.0f|%.0f %.0f|%.0f %.0f %.0f %.0f =%.0f]", r.closed, r.stt_in,
                  r.stt_out, r.chat_in, r.chat_end, r.ready, r.pasting, r.stroke, r.shown, r.share());
    label += row;
  }
  st.SetLabel(label);
  for (auto _ : st) st.SetIterationTime(st.counters["share_med"].value / 1000.0);
}
BENCHMARK(BM_DictationRealUse_Xvfb)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
