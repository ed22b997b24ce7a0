// Whole dictations through the installed flow, on the simulated desktop and the manual clock: the key-down
// warm start, the simulated microphone's samples, the stop, the recording session, the final stage with a
// scripted transcriber, the paste into the simulated editor's field, the history, the kept recording and the
// closing step, with every event the windows would get.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "capture/audio/audio.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "flow_world.hpp"
#include "hand_fed_mic.hpp"
#include "input/flow_hooks/flags.hpp"
#include "note_log.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;
using state::ListeningStatus;
using testing_support::RecordingEmitter;

namespace {

constexpr std::int32_t EDITOR = 101;

struct FlowWorld : testing_support::NoteLog {
  // Workers of a session may still sleep on the clock after the test: it is never destroyed.
  runtime::ManualClock& clock = *new runtime::ManualClock();
  runtime::SerialQueue timers{"flow-test-timers", clock};
  runtime::BlockingPool pool{2, clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  platform::SimPlatform* sim = nullptr;
  platform::SimInputVolume volume;
  audio::AudioEnv audio_env;
  testing_support::FlowThreads threads;
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  int field = 0;

  // The scripted transcriber: its answer, and whether it waits for the test before answering.
  vq::Result<std::string> transcript = std::string("Hello world.");
  bool hold = false;
  std::promise<void> release;
  std::atomic<int> transcriptions{0};
  // Answers on their way: time stands still for them (unless held), since the final stage waits for the
  // answer on the manual clock and a worker that a loaded machine schedules late would see it time out.
  std::atomic<int> answering{0};
  // As a streaming cloud engine does: on release, a partial text unless the request was abandoned by then.
  bool partial_on_release = false;
  std::optional<std::stop_token> stop_of_last;

  FlowWorld() {
    for (auto* f : {&dp::PREWARM_ACTIVE, &dp::PREWARM_CANCEL, &dp::PREWARM_GO, &dp::STOP_ATOMIC,
                    &dp::RECORDING_CANCELLED, &dp::models_prewarm::IN_FLIGHT}) {
      f->store(false);
    }
    {
      std::lock_guard lock(dp::LAST_PASTED.mutex);
      dp::LAST_PASTED.value.reset();
    }
    dp::PROC_START_MS.store(0);
    settings::reset_user_settings_for_tests();  // a cloud speech engine
    settings::with_settings_mut([](settings::UserSettings& s) {
      s.general.onboarded = true;
      s.general.retain_dictation_recordings = true;
      s.output.rewrite_level = settings::RewriteLevel::Raw;  // the rule polish: no model is asked
    });

    auto platform = platform::make_sim_platform();
    sim = platform.get();
    platform::reset_current_for_tests();
    platform::install(std::move(platform));
    field = testing_support::add_editor(sim->sim_desktop(), EDITOR);

    sim->sim_audio_input().plug("Test Mic");
    audio_env = testing_support::mic_env(clock, sim->sim_audio_input(), volume);

    dp::install_flow_env_for_tests({&clock, &timers,
                                    [this](std::string_view line) { note(std::string(line)); },
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dp::ControlRoles r;
    r.open_microphone = [this](const audio::StopFlag& stop) {
      return audio::ContinuousRecorder::create(audio_env, stop);
    };
    r.media_pause_if_playing = [this] { note("media-pause"); };
    r.media_resume_if_we_paused = [this] { note("media-resume"); };
    r.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
    r.prewarm_models = [](const app::AppHandle*) {};
    dp::install_control_roles(std::move(r));

    dictation_flow::FlowAdjustments adjust;
    adjust.session = [](dp::SessionEnv& env) { env.diag = [](std::string_view) {}; };
    adjust.final_stage = [this](dp::FinalStageEnv& env, const dp::HandOver&) {
      env.transcribe = [this](std::vector<int16_t>, bool, std::stop_token stop) {
        stop_of_last = stop;
        ++transcriptions;
        ++answering;
        return pool.spawn_blocking([this, stop]() -> vq::Result<std::string> {
          if (hold) release.get_future().wait();
          if (partial_on_release && !stop.stop_requested())
            (void)app::emit_to_all(handle(), "voxquill://transcript-partial", vq::json::Value("late words"));
          vq::Result<std::string> answer = transcript;
          --answering;
          return answer;
        });
      };
    };
    dictation_flow::install_dictation_flow(std::move(adjust));
  }

  ~FlowWorld() {
    if (hold) release.set_value();
    dp::PREWARM_CANCEL.store(true);
    dp::STOP_ATOMIC.store(true);
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (threads.running() > 0 && std::chrono::steady_clock::now() < limit) step();
    threads.join();
    dictation_flow::reset_dictation_flow_for_tests();
    dp::reset_control_roles_for_tests();
    dp::reset_flow_env_for_tests();
    overlay::reset_panel_for_tests();
    platform::reset_current_for_tests();
    settings::reset_user_settings_for_tests();
  }

  const app::AppHandle* handle() const { return app.handle(); }

  std::vector<std::string> cues() const {
    std::vector<std::string> out;
    for (const auto& s : notes())
      if (s.rfind("cue ", 0) == 0) out.push_back(s.substr(4));
    return out;
  }

  // One step of time: up to the next wait of any thread (at most 10 ms), then the delayed steps due.
  void step() {
    std::this_thread::yield();
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!hold && answering.load() > 0 && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
    auto next = clock.next_deadline();
    runtime::Duration d = 10ms;
    if (next && *next > clock.now()) d = std::min<runtime::Duration>(d, *next - clock.now());
    clock.advance(d);
    timers.run_due();
  }
  // Steps time until `done` holds (a real bound of 20 s for the threads to get there).
  bool run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      step();
    }
    return true;
  }
  // Waits for the warm start to open its stream, without moving time.
  bool stream_live() {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (sim->sim_audio_input().playing_streams() == 0) {
      if (std::chrono::steady_clock::now() > limit) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The key-down, the mic's stream with 0.2 s of sound, the hot keys' go and the recording under way.
  void hold_and_speak() {
    ASSERT_TRUE(dp::control::prewarm_input_recording(handle(), state, 0));
    ASSERT_TRUE(stream_live());
    std::vector<float> block(9600, 0.25f);
    sim->sim_audio_input().feed_f32(block);
    dp::PREWARM_GO.store(true);
    ASSERT_TRUE(run_until([&] { return statuses().size() == 1 && noted_prefix("cue ready"); }));
  }
  void release_key() { dp::control::stop_recording(state, handle()); }
  bool flow_ended() { return threads.running() == 0; }

  std::vector<std::string> strings(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& p : emitter->payloads(event))
      out.push_back(p.is_string() ? p.get<std::string>() : p.dump());
    return out;
  }
  std::vector<std::string> statuses() const { return strings(state::STATUS_EVENT); }
  std::vector<std::string> log_lines() const { return emitter->log_lines(); }
  std::string field_value() const { return sim->sim_desktop().node(field).value.value_or("<none>"); }
  std::optional<undo_rewrite::LastPasted> last_pasted() const { return testing_support::last_pasted(); }
  std::vector<std::filesystem::path> recordings(const std::string& ext) const {
    std::vector<std::filesystem::path> out;
    const auto dir = app.file("recordings");
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ext) out.push_back(e.path());
    return out;
  }
};

size_t count_of(const std::vector<std::string>& v, const std::string& s) {
  return static_cast<size_t>(std::count(v.begin(), v.end(), s));
}

TEST(DictationFlow, AHeldDictationLandsInTheFieldWithItsHistoryAndRecording) {
  FlowWorld w;
  w.hold_and_speak();
  // The key stays down until the level meter has shown the sound (its thread may come late on a loaded
  // machine, and the level drops to 0 when the recording ends).
  const auto sound_shown = [&] {
    const auto levels = w.emitter->payloads(dp::AMPLITUDE_EVENT);
    return std::any_of(levels.begin(), levels.end(),
                       [](const auto& v) { return v.template get<double>() > 0.0; });
  };
  ASSERT_TRUE(w.run_until(sound_shown));
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));

  // The text, pasted and confirmed, is the last paste and the one history entry, with its application.
  EXPECT_EQ(w.field_value(), "Hello world.");
  ASSERT_TRUE(w.last_pasted());
  EXPECT_EQ(w.last_pasted()->polished, "Hello world.");
  {
    auto st = w.state->lock();
    ASSERT_EQ(st->activities.size(), 1u);
    EXPECT_EQ(st->activities[0].text, "Hello world.");
    EXPECT_EQ(st->activities[0].app, std::optional<std::string>("Editor"));
    EXPECT_EQ(st->status, ListeningStatus::Idle);
  }
  EXPECT_EQ(w.transcriptions.load(), 1);

  // Cues, statuses, stages and the runtime log in the order the user sees them.
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ready", "done"}));
  EXPECT_EQ(w.statuses(), (std::vector<std::string>{"listening", "processing", "processing", "idle"}));
  EXPECT_EQ(w.strings(dp::STAGE_EVENT), (std::vector<std::string>{"transcribing", "pasting"}));
  const auto log = w.log_lines();
  for (const char* line : {"Recording started (hold to speak)", "Transcribing...", "Transcript: Hello world.",
                           "Text typed", "Ready"}) {
    EXPECT_EQ(count_of(log, line), 1u) << line;
  }
  EXPECT_EQ(log.back(), "Ready");
  // The media gate is undone once, by the closing step; the speech output was stopped at the start.
  EXPECT_EQ(count_of(w.notes(), "media-pause"), 1u);
  EXPECT_EQ(count_of(w.notes(), "media-resume"), 1u);
  EXPECT_EQ(w.sim->sim_speech_player().player_stops(), 1);
  // The timing lines of the final stage, against the processing start the session stored.
  EXPECT_NE(dp::PROC_START_MS.load(), 0u);
  EXPECT_TRUE(w.noted_prefix("STAGE transcript_ready +"));
  EXPECT_TRUE(w.noted_prefix("STAGE paste +"));
  const auto notes = w.notes();
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& l) {
    return l.starts_with("STAGE transcript_ready +") && l.ends_with("ms len=12 target_app=\"Editor\"");
  }));
  // The level meter ran while recording.
  const auto levels = w.emitter->payloads(dp::AMPLITUDE_EVENT);
  ASSERT_FALSE(levels.empty());
  EXPECT_TRUE(std::any_of(levels.begin(), levels.end(),
                          [](const auto& v) { return v.template get<double>() > 0.0; }));
  // The overlay: shown for the warm-up, hidden by the closing step.
  EXPECT_GE(w.panel->shows(), 1u);
  EXPECT_FALSE(w.panel->visible());

  // The recording was kept with the values of this dictation.
  ASSERT_TRUE(
      w.run_until([&] { return w.recordings(".json").size() == 1 && w.recordings(".wav").size() == 1; }));
  std::ifstream in(w.recordings(".json")[0]);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto meta = vq::json::parse(text);
  ASSERT_TRUE(meta) << text;
  EXPECT_EQ((*meta)["transcript"].get<std::string>(), "Hello world.");
  EXPECT_EQ((*meta)["finalText"].get<std::string>(), "Hello world.");
  EXPECT_EQ((*meta)["sttEngine"].get<std::string>(), "openai");
  EXPECT_EQ((*meta)["rewriteOutcome"].get<std::string>(), "disabled");
  EXPECT_EQ((*meta)["audioDurationMs"].get<int64_t>(), 200);
}

// The words are not lost: the recording is kept (recordings are on here, but it would be kept all the same)
// and the failure line says where.
TEST(DictationFlow, AFailedTranscriptionEndsFailedWithoutPasteOrHistory) {
  FlowWorld w;
  w.transcript = vq::unexpected(vq::Error("the speech service refused the audio"));
  w.hold_and_speak();
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));

  EXPECT_EQ(w.field_value(), "");
  EXPECT_FALSE(w.last_pasted());
  EXPECT_TRUE(w.state->lock()->activities.empty());
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ready", "failed"}));
  EXPECT_EQ(w.statuses().back(), "failed");
  const auto log = w.log_lines();
  EXPECT_EQ(count_of(log, "Failed: the speech service refused the audio; the recording is kept in " +
                              w.app.file("recordings").string()),
            1u);
  EXPECT_EQ(log.back(), "Failed");
  EXPECT_EQ(count_of(w.notes(), "media-resume"), 1u);
  EXPECT_FALSE(w.panel->visible());
  ASSERT_TRUE(
      w.run_until([&] { return w.recordings(".json").size() == 1 && w.recordings(".wav").size() == 1; }));
  // Unlike a failure with a code, nothing returns the status to idle later.
  for (int i = 0; i < 50; ++i) w.step();
  w.clock.advance(5s);
  w.timers.run_due();
  EXPECT_EQ(w.state->lock()->status, ListeningStatus::Failed);
}

TEST(DictationFlow, AFailedPasteShowsPasteCopiedAndReturnsToIdleLater) {
  FlowWorld w;
  w.sim->sim_desktop().set_app(
      EDITOR, [](platform::SimDesktop::App& a) { a.paste = platform::SimDesktop::PasteBehaviour::Never; });
  w.hold_and_speak();
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));

  EXPECT_EQ(w.field_value(), "");
  EXPECT_FALSE(w.last_pasted());
  // The text stays on the clipboard and in the history.
  std::string clipboard;
  for (const auto& item : w.sim->sim_desktop().items())
    if (item.type == platform::TEXT_TYPE) clipboard = item.bytes;
  EXPECT_EQ(clipboard, "Hello world.");
  EXPECT_EQ(w.state->lock()->activities.size(), 1u);
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ready", "failed"}));
  EXPECT_EQ(w.strings(dp::OVERLAY_ERROR_EVENT), (std::vector<std::string>{"pasteCopied"}));
  EXPECT_EQ(count_of(w.log_lines(), "Transcript copied to clipboard"), 1u);
  // The end line says why.
  EXPECT_EQ(w.log_lines().back(), "Failed: could not paste; the text is on the clipboard");
  EXPECT_EQ(count_of(w.log_lines(), "Failed"), 0u);
  // Failed with the code, then idle once the shown failure's reset came.
  w.clock.advance(dp::FAILURE_RESET);
  w.timers.run_due();
  const auto statuses = w.statuses();
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[statuses.size() - 2], "failed");
  EXPECT_EQ(statuses.back(), "idle");
  EXPECT_FALSE(w.panel->visible());
}

// The stroke went out but the field shows neither its old value nor the expected one: the paste cannot be
// confirmed, which is no failure (telling the user to paste would paste it twice). The dictation ends as a
// paste does, with the done cue and the pill gone; the text stays on the clipboard should it not have
// landed, and the log says so.
TEST(DictationFlow, AnUnconfirmedPasteEndsWithoutAFailureAndLeavesTheTextOnTheClipboard) {
  FlowWorld w;
  w.sim->sim_desktop().set_app(EDITOR, [](platform::SimDesktop::App& a) {
    a.paste = platform::SimDesktop::PasteBehaviour::ThirdValue;
    a.third_value = "something else";
  });
  w.hold_and_speak();
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));

  std::string clipboard;
  for (const auto& item : w.sim->sim_desktop().items())
    if (item.type == platform::TEXT_TYPE) clipboard = item.bytes;
  EXPECT_EQ(clipboard, "Hello world.");
  EXPECT_FALSE(w.last_pasted());
  EXPECT_EQ(w.state->lock()->activities.size(), 1u);
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ready", "done"}));
  EXPECT_TRUE(w.strings(dp::OVERLAY_ERROR_EVENT).empty());
  EXPECT_EQ(w.statuses().back(), "idle");
  EXPECT_FALSE(w.panel->visible());
  const auto log = w.log_lines();
  EXPECT_EQ(count_of(log,
                     "Paste not confirmed: the field did not show the expected text; the text is on the "
                     "clipboard"),
            1u);
  EXPECT_EQ(count_of(log, "Text typed"), 0u);
  EXPECT_EQ(log.back(), "Ready");
}

TEST(DictationFlow, ACancelDuringTheTranscriptionRecordsPastesAndClosesNothing) {
  FlowWorld w;
  w.hold = true;
  w.hold_and_speak();
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.transcriptions.load() == 1; }));
  dp::control::cancel_active_recording(w.state, w.handle(), "Dictation cancelled");
  w.release.set_value();
  w.hold = false;
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));

  EXPECT_EQ(w.field_value(), "");
  EXPECT_FALSE(w.last_pasted());
  // A cancelled dictation leaves no history entry for the next one to show.
  EXPECT_EQ(w.state->lock()->activities.size(), 0u);
  EXPECT_EQ(w.state->lock()->status, ListeningStatus::Idle);
  // The cancel's own clean-up: no closing cue, no "Ready", the media gate undone by the cancel alone.
  EXPECT_EQ(w.cues(), (std::vector<std::string>{"ready"}));
  EXPECT_EQ(count_of(w.log_lines(), "Ready"), 0u);
  EXPECT_EQ(w.statuses().back(), "idle");
  EXPECT_EQ(count_of(w.notes(), "media-resume"), 1u);
  EXPECT_EQ(count_of(w.log_lines(), "Dictation cancelled"), 1u);
  EXPECT_EQ(count_of(w.log_lines(), "Text typed"), 0u);
}

// A cancel abandons the transcription under way at once: the request's stop is asked for (a cloud request is
// cancelled and sends no more partial texts) and the progress ramp over it stops, while the job itself
// still answers later.
TEST(DictationFlow, ACancelledTranscriptionSendsNoPartialTextOrProgressAfterTheCancel) {
  FlowWorld w;
  w.hold = true;
  w.partial_on_release = true;
  w.hold_and_speak();
  w.release_key();
  ASSERT_TRUE(w.run_until([&] { return w.transcriptions.load() == 1; }));
  ASSERT_TRUE(w.run_until([&] { return !w.emitter->payloads(dp::PROGRESS_EVENT).empty(); }));
  dp::control::cancel_active_recording(w.state, w.handle(), "Dictation cancelled");
  const size_t progress_at_cancel = w.emitter->payloads(dp::PROGRESS_EVENT).size();
  ASSERT_TRUE(w.stop_of_last);
  EXPECT_TRUE(w.stop_of_last->stop_requested());
  // The ramp (1 s over this short recording) would have run on meanwhile.
  for (int i = 0; i < 150; ++i) w.step();
  w.release.set_value();
  w.hold = false;
  ASSERT_TRUE(w.run_until([&] { return w.flow_ended(); }));
  for (int i = 0; i < 150; ++i) w.step();
  EXPECT_EQ(w.emitter->payloads(dp::PROGRESS_EVENT).size(), progress_at_cancel);
  EXPECT_EQ(w.emitter->payloads("voxquill://transcript-partial").size(), 0u);
  EXPECT_EQ(w.field_value(), "");
}

}  // namespace
