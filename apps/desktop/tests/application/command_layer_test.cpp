// The command layer's own commands through the dispatcher: the flags and readers, the translation pause and
// the speech output it stops, the microphone request on the simulated desktop, the icon wrapper, and the
// force reset against a real media gate on the manual clock.
#include <gtest/gtest.h>

#include <bit>
#include <thread>

#include "application/commands/app_icon_command.hpp"
#include "application/commands/commands.hpp"
#include "application/commands/force_reset.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "capture/media/media_gate_testing.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "flow_recorder.hpp"
#include "input/flow_hooks/flags.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"
#include "translation/translate/session_seams.hpp"

namespace commands {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using vq::json::Value;

Value json(std::string_view text) {
  auto v = vq::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Records the speech output calls.
struct SpeechRecorder {
  SpeechRecorder() {
    audio::set_speech_calls({[this](std::string_view t) { calls.push_back("speak " + std::string(t)); },
                             [this] { calls.push_back("stop"); }});
  }
  ~SpeechRecorder() { audio::set_speech_calls({}); }
  std::vector<std::string> calls;
};

class CommandLayerTest : public ::testing::Test {
 protected:
  CommandLayerTest() {
    settings::reset_user_settings_for_tests();
    translate::PAUSED_BY_USER.store(false);
    translate::PAUSED_BY_DICTATION.store(false);
    translate::TRANSLATE_ACTIVE.store(false);
    context.app = app.handle();
    context.state = runtime;
    context.platform = sim.get();
  }
  ~CommandLayerTest() override {
    settings::reset_user_settings_for_tests();
    translate::PAUSED_BY_USER.store(false);
    translate::TRANSLATE_ACTIVE.store(false);
    translate::LATENCY_ROLLING_MS.store(0);
    dictation_pipeline::reset_current_amplitude();
    dictation_pipeline::set_current_mode(dictation_pipeline::Mode::Input);
  }

  // One call from `window`; its one answer (the calls here answer before dispatch returns).
  Answer call(std::string_view window, std::string_view name, std::string_view args = "{}") {
    Context c = context;
    c.window = std::string(window);
    std::vector<Answer> answers;
    const Spawner inline_spawn = [](std::function<void()> work) { work(); };
    EXPECT_TRUE(dispatch_command(
        table, {std::string(name), json(args), c, [&](Answer a) { answers.push_back(a); }}, inline_spawn))
        << name;
    EXPECT_EQ(answers.size(), 1u) << name;
    return answers.empty() ? Answer(vq::unexpected(Value("no answer"))) : answers[0];
  }
  Value ok(std::string_view window, std::string_view name, std::string_view args = "{}") {
    auto a = call(window, name, args);
    EXPECT_TRUE(a) << name << ": " << a.error().dump();
    return a ? *a : Value();
  }
  std::vector<Value> paused_events() const { return emitter->payloads(translate::TRANSLATE_PAUSED_EVENT); }

  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  std::unique_ptr<platform::SimPlatform> sim = platform::make_sim_platform();
  state::SharedRuntimeState runtime = state::make_runtime_state();
  Context context;
  CommandTable table = default_command_table();
};

TEST_F(CommandLayerTest, ThePauseActsOnlyOnAChangeAndStopsSpeechWhenPausing) {
  SpeechRecorder speech;
  const Value paused_by_user = json(R"({"paused": true, "reason": "user"})");
  const Value running = json(R"({"paused": false, "reason": ""})");
  struct Step {
    const char* args;
    bool flag_after;
    std::vector<std::string> speech;  // calls made by this step
    std::vector<Value> events;        // pause states sent by this step
  };
  // Live translation is not running throughout: the pause is set and sent all the same.
  const std::vector<Step> steps = {
      {R"({"paused": false})", false, {}, {}},  // not paused: nothing to do
      {R"({"paused": true})", true, {"stop"}, {paused_by_user}},
      {R"({"paused": true})", true, {}, {}},           // again: nothing, still null
      {R"({"paused": false})", false, {}, {running}},  // resuming only clears and sends
      {R"({"paused": "yes"})", false, {}, {}},         // refused before anything changes
      {R"({})", false, {}, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    speech.calls.clear();
    emitter->clear();
    auto a = call("translate", "translate_set_paused", s.args);
    if (json(s.args).contains("paused") && json(s.args)["paused"].is_boolean()) {
      ASSERT_TRUE(a) << a.error();
      EXPECT_EQ(*a, Value());
    } else {
      ASSERT_FALSE(a);
      EXPECT_NE(a.error().get<std::string>().find("argument `paused`"), std::string::npos) << a.error();
    }
    EXPECT_EQ(translate::PAUSED_BY_USER.load(), s.flag_after);
    EXPECT_EQ(speech.calls, s.speech);
    EXPECT_EQ(paused_events(), s.events);
  }
  EXPECT_EQ(ok("translate", "get_translate_paused"), running);
  EXPECT_FALSE(translate::TRANSLATE_ACTIVE.load());
}

TEST_F(CommandLayerTest, FlagsAndReadersAnswerWhatTheProcessHolds) {
  // Before anything was measured or set.
  EXPECT_EQ(ok("main", "get_translate_latency"), Value(0));
  EXPECT_EQ(ok("main", "get_amplitude"), Value(0.0));
  EXPECT_EQ(ok("main", "get_mode"), "input");
  EXPECT_EQ(ok("main", "get_translate_status"), Value(false));

  struct Case {
    const char* what;
    std::function<void()> set;
    const char* window;
    const char* command;
    Value answer;
  };
  const std::vector<Case> cases = {
      {"translate mode", [] { dictation_pipeline::set_current_mode(dictation_pipeline::Mode::Translate); },
       "main", "get_mode", "translate"},
      {"a mode byte of no mode", [] { dictation_pipeline::CURRENT_MODE.store(7); }, "main", "get_mode",
       "input"},
      {"a latency", [] { translate::LATENCY_ROLLING_MS.store(840); }, "main", "get_translate_latency", 840},
      {"a session runs", [] { translate::TRANSLATE_ACTIVE.store(true); }, "translate", "get_translate_status",
       true},
      {"an input level", [] { dictation_pipeline::CURRENT_AMPLITUDE.store(std::bit_cast<uint32_t>(0.25f)); },
       "main", "get_amplitude", 0.25},
      {"interpretation on",
       [] { settings::with_settings_mut([](settings::UserSettings& s) { s.translate.interpret = true; }); },
       "translate", "get_translate_interpret", true},
      {"the caption view",
       [] {
         settings::with_settings_mut(
             [](settings::UserSettings& s) { s.translate.view_mode = translate::ViewMode::Caption; });
       },
       "translate", "get_translate_view_mode", "caption"},
      {"a recording", [this] { runtime->lock()->status = state::ListeningStatus::Listening; }, "overlay",
       "get_status", "listening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    EXPECT_EQ(ok(c.window, c.command), c.answer);
  }
  EXPECT_EQ(ok("translate", "get_translate_view_mode"), "caption");

  dictation_pipeline::DICTATION_UNLOCKED.store(false);
  EXPECT_EQ(ok("main", "unlock_dictation"), Value());
  EXPECT_TRUE(dictation_pipeline::DICTATION_UNLOCKED.load());
  EXPECT_TRUE(dictation_pipeline::dictation_is_allowed());
  EXPECT_EQ(ok("main", "lock_dictation"), Value());
  EXPECT_FALSE(dictation_pipeline::DICTATION_UNLOCKED.load());
  EXPECT_FALSE(dictation_pipeline::dictation_is_allowed());  // onboarding is not done in the defaults
}

// ---- the microphone request -------------------------------------------------------------------------

using Access = platform::SimAudioInput::AccessAnswer;
using platform::MicAuthorization;

TEST_F(CommandLayerTest, TheMicrophoneRequestAsksOnlyWhileUndecidedAndReadsTheStatusAgain) {
  struct Case {
    const char* what;
    std::optional<MicAuthorization> before;  // nothing: the device rule (no device: undecided)
    std::optional<Access> answer;            // nothing: Linux-like, completes with nothing changed
    const char* expected;                    // the answer, or the rejection's text
    size_t requests;
  };
  const Case cases[] = {
      {"already denied", MicAuthorization::Denied, Access::Grant, R"({"granted":false,"status":"denied"})",
       0},
      {"already restricted", MicAuthorization::Restricted, Access::Grant,
       R"({"granted":false,"status":"restricted"})", 0},
      {"already allowed", MicAuthorization::Authorized, Access::Deny,
       R"({"granted":true,"status":"authorized"})", 0},
      {"the user allows", MicAuthorization::NotDetermined, Access::Grant,
       R"({"granted":true,"status":"authorized"})", 1},
      {"the user refuses", MicAuthorization::NotDetermined, Access::Deny,
       R"({"granted":false,"status":"denied"})", 1},
      {"no way to ask", MicAuthorization::NotDetermined, Access::Unavailable,
       "AVCaptureDevice is unavailable", 1},
      {"the completion is lost", MicAuthorization::NotDetermined, Access::Lose,
       "Microphone permission request did not complete", 1},
      {"no device, nothing to grant", std::nullopt, std::nullopt,
       R"({"granted":false,"status":"notDetermined"})", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sim = platform::make_sim_platform();
    context.platform = sim.get();
    auto& mic = sim->sim_audio_input();
    if (c.before) mic.set_authorization(*c.before);
    if (!c.before) mic.unplug();
    if (c.answer) mic.script_access_request(*c.answer);
    auto a = call("main", "request_mic_permission");
    if (c.expected[0] == '{') {
      ASSERT_TRUE(a) << a.error();
      EXPECT_EQ(vq::json::to_compact(*a), c.expected);
    } else {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error(), c.expected);
    }
    EXPECT_EQ(mic.access_requests(), c.requests);
  }
}

TEST_F(CommandLayerTest, TheMicrophoneRequestWaitsForTheUserWithoutHoldingAThread) {
  auto& mic = sim->sim_audio_input();
  mic.set_authorization(MicAuthorization::NotDetermined);
  mic.script_access_request(Access::Hold);
  std::vector<Answer> answers;
  const Spawner inline_spawn = [](std::function<void()> work) { work(); };
  ASSERT_TRUE(dispatch_command(
      table, {"request_mic_permission", Value::object(), context, [&](Answer a) { answers.push_back(a); }},
      inline_spawn));
  // The task has returned; the call waits on the request alone.
  EXPECT_TRUE(answers.empty());
  ASSERT_TRUE(mic.complete_held_request(MicAuthorization::Authorized));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(vq::json::to_compact(*answers[0]), R"({"granted":true,"status":"authorized"})");
}

// ---- the icon wrapper -------------------------------------------------------------------------------

TEST_F(CommandLayerTest, TheIconWrapperAnswersTheBytesOrNull) {
  std::vector<std::string> asked;
  CommandTable icons;
  add_app_icon_command(
      icons, [&](const app::AppHandle*, const std::string& id) -> std::optional<std::vector<uint8_t>> {
        asked.push_back(id);
        if (id == "org.example.Editor") return std::vector<uint8_t>{0x89, 'P', 'N', 'G', 0, 255};
        return std::nullopt;
      });
  table = std::move(icons);
  EXPECT_EQ(ok("main", "get_app_icon", R"({"bundleId": "org.example.Editor"})"),
            json("[137, 80, 78, 71, 0, 255]"));
  EXPECT_EQ(ok("main", "get_app_icon", R"({"bundleId": "org.example.None"})"), Value());
  EXPECT_EQ(call("main", "get_app_icon", R"({"bundleId": 3})")
                .error()
                .get<std::string>()
                .rfind("invalid argument `bundleId` of command `get_app_icon`", 0),
            0u);
  EXPECT_EQ(asked, (std::vector<std::string>{"org.example.Editor", "org.example.None"}));
  // The process's table answers from the icon cache.
  const CommandTable process = default_command_table();
  ASSERT_TRUE(process.find("get_app_icon"));
  EXPECT_TRUE(process.find("get_app_icon")->has_body());
}

// ---- force reset ------------------------------------------------------------------------------------

using Player = platform::SimMedia::Player;
const std::string MUSIC = "org.mpris.MediaPlayer2.music";

// A media gate of the simulated desktop on the manual clock, brought to a pause or a mute of its own.
struct GateWorld {
  GateWorld() {
    media::GateEnv env;
    env.clock = &clock;
    env.media = &sim.sim_media();
    env.peak_rms = [this](std::span<const uint32_t> pids, int32_t ms) {
      auto r = sim.sim_playback_level().peak_rms(pids, std::chrono::milliseconds(ms),
                                                 [this](auto d) { clock.sleep_for(d); });
      return r ? *r : -1.0f;
    };
    env.capture_status = [] { return 0; };
    env.log = [](std::string_view) {};
    gate = std::make_unique<media::Gate>(std::move(env));
  }
  // Lets the run reach a wait of length `d`, then moves time over it.
  void step(runtime::Duration d) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!(clock.parked() == 1 && clock.next_deadline() == clock.now() + d)) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the gate never reached that wait";
      std::this_thread::yield();
    }
    clock.advance(d);
  }
  // A player that pauses when asked (the gate pauses it) or ignores it (the gate mutes the output).
  void take(Player kind) {
    sim.sim_media().set_playing({7});
    sim.sim_playback_level().script(
        7, kind == Player::Pauses ? std::vector<float>{0.5f, 0.0f} : std::vector<float>{0.5f, 0.5f});
    sim.sim_media().add_player(MUSIC, kind);
    const uint64_t epoch = gate->epoch();
    std::thread run([this, epoch] { gate->pause_if_playing(epoch); });
    step(300ms);
    step(150ms);
    step(300ms);
    if (kind == Player::Ignores) step(350ms);
    run.join();
  }
  runtime::ManualClock clock;
  platform::SimPlatform sim;
  std::unique_ptr<media::Gate> gate;
};

TEST_F(CommandLayerTest, ForceResetReturnsToIdleFromAnyStateAndUndoesOnlyWhatTheGateDid) {
  enum class Media { Paused, Muted, Untouched };
  struct Case {
    bool review_open;
    Media media;
    state::ListeningStatus status;
    std::vector<std::string> undo;  // what the gate sends the media role at the reset
  };
  const std::vector<Case> cases = {
      {true, Media::Paused, state::ListeningStatus::Processing, {"play " + MUSIC}},
      {false, Media::Muted, state::ListeningStatus::Listening, {"mute 0"}},
      {false, Media::Untouched, state::ListeningStatus::Idle, {}},
      {true, Media::Untouched, state::ListeningStatus::Failed, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.review_open ? "review open, " : "") +
                 std::string(vq::json::write(c.status).get<std::string>()));
    GateWorld media;
    if (c.media == Media::Paused) media.take(Player::Pauses);
    if (c.media == Media::Muted) media.take(Player::Ignores);
    const size_t media_calls_before = media.sim.sim_media().calls().size();

    std::shared_ptr<dictation_pipeline::ReviewChannel> review;
    if (c.review_open) {
      review = std::make_shared<dictation_pipeline::ReviewChannel>(4, runtime::real_clock());
      std::lock_guard lock(dictation_pipeline::PENDING_CORRECTION_REVIEW.mutex);
      dictation_pipeline::PENDING_CORRECTION_REVIEW.review = {review, 41, true};
    }
    {
      auto st = runtime->lock();
      st->session = 9;
      st->stop = true;
      st->status = c.status;
    }
    dictation_pipeline::STOP_ATOMIC.store(false);
    dictation_pipeline::PREWARM_ACTIVE.store(true);
    auto panel = overlay::reset_panel_for_tests();
    testing_support::FlowRecorder flow;
    emitter->clear();

    force_reset(app.handle(), runtime, media.gate.get());

    EXPECT_TRUE(dictation_pipeline::STOP_ATOMIC.load());
    EXPECT_FALSE(dictation_pipeline::PREWARM_ACTIVE.load());
    EXPECT_EQ(flow.hooks_called(), std::vector<std::string>{"translate_stop"});
    {
      auto st = runtime->lock();
      EXPECT_EQ(st->session, 10u);
      EXPECT_FALSE(st->stop);
      EXPECT_EQ(st->status, state::ListeningStatus::Idle);
      ASSERT_FALSE(st->log_entries.empty());
      EXPECT_EQ(st->log_entries.back().message, "Force reset to idle");
      EXPECT_EQ(st->log_entries.back().level, state::LogLevel::Info);
    }
    // The status event and nothing else: the log line is not sent.
    EXPECT_EQ(emitter->names(), std::vector<std::string>{"voxquill://status"});
    EXPECT_EQ(emitter->payloads("voxquill://status"), std::vector<Value>{"idle"});
    EXPECT_EQ(panel->hides(), 1u);
    const auto calls = media.sim.sim_media().calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(media_calls_before), calls.end()),
              c.undo);
    EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*media.gate));
    EXPECT_FALSE(media::GateTesting::muted_by_us_for_tests(*media.gate));
    // The open review was ended once, as dismissed, and the slot is empty.
    {
      std::lock_guard lock(dictation_pipeline::PENDING_CORRECTION_REVIEW.mutex);
      EXPECT_FALSE(dictation_pipeline::PENDING_CORRECTION_REVIEW.review);
    }
    if (review) {
      auto got = review->try_recv();
      ASSERT_TRUE(got);
      const auto* resolution = std::get_if<dictation_pipeline::CorrectionReviewResolution>(&*got);
      ASSERT_TRUE(resolution);
      EXPECT_EQ(*resolution,
                (dictation_pipeline::CorrectionReviewResolution{41, "dismiss", 0, 0, std::nullopt}));
      EXPECT_FALSE(review->try_recv());
    }
  }
  overlay::reset_panel_for_tests();
}

TEST_F(CommandLayerTest, ForceResetIsTheOverlaysCommand) {
  auto panel = overlay::reset_panel_for_tests();
  testing_support::FlowRecorder flow;
  EXPECT_EQ(call("main", "force_reset").error(), "command `force_reset` is not available in window `main`");
  EXPECT_TRUE(flow.calls().empty());
  EXPECT_EQ(ok("overlay", "force_reset"), Value());
  EXPECT_EQ(flow.hooks_called(), std::vector<std::string>{"translate_stop"});
  EXPECT_EQ(runtime->lock()->session, 1u);
  overlay::reset_panel_for_tests();
}

}  // namespace
}  // namespace commands
