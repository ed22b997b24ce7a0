// The final stage run as the running process runs it, for the real-component tests: the installed dictation
// flow builds the stage of every hand-over with `FinalStageEnv::process`, on the simulated desktop (an
// editor with one focused, empty field) and the manual clock. A test hands over what a stopped recording
// gives; the stage runs on a thread of its own that stands in for the recording thread, with the closing
// step after it, while the test's thread moves time for the waits of the paste.
//
// Time moves only to waits of at most 5 s that a thread is parked on (the paste's and the desktop's), never
// by itself: the 40 s transcription limit and the 60 s review wait are stepped by the test when it means to.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/audio_format/wav.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_control/control_testing.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/install.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "flow_world.hpp"
#include "input/flow_hooks/flags.hpp"
#include "note_log.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/platform.hpp"
#include "platform/platform_testing.hpp"
#include "platform/sim/sim_platform.hpp"
#include "test_support.hpp"
#include "voxquill/json.hpp"

namespace testing_support {

class FinalStageWorld {
 public:
  static constexpr std::int32_t EDITOR_PID = 101;
  static constexpr uint64_t SESSION = 7;

  // Threads of the stage may still wait on the clock after the test: it is never destroyed.
  runtime::ManualClock& clock = *new runtime::ManualClock();
  runtime::SerialQueue timers{"final-stage-timers", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app{emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  platform::SimPlatform* sim = nullptr;
  FlowThreads threads;
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  int field = 0;

  // `settings` adjusts the record after the defaults (onboarded; the rest as a fresh install has it);
  // `adjust` changes each stage the installed flow builds.
  explicit FinalStageWorld(const std::function<void(settings::UserSettings&)>& settings = {},
                           dictation_flow::FlowAdjustments adjust = {}) {
    namespace dp = dictation_pipeline;
    {
      std::lock_guard lock(dp::LAST_PASTED.mutex);
      dp::LAST_PASTED.value.reset();
    }
    dp::QUICK_SEND.store(0);
    dp::PROC_START_MS.store(0);
    settings::reset_user_settings_for_tests();
    settings::with_settings_mut([&](settings::UserSettings& s) {
      s.general.onboarded = true;
      if (settings) settings(s);
    });
    auto platform = platform::make_sim_platform();
    sim = platform.get();
    platform::reset_current_for_tests();
    platform::install(std::move(platform));
    field = add_editor(sim->sim_desktop(), EDITOR_PID);

    dp::install_flow_env_for_tests({&clock, &timers,
                                    [this](std::string_view line) { note(std::string(line)); },
                                    [this](std::function<void()> body) { threads.spawn(std::move(body)); }});
    dp::ControlRoles roles;
    roles.media_pause_if_playing = [this] { note("media-pause"); };
    roles.media_resume_if_we_paused = [this] { note("media-resume"); };
    roles.play_cue = [this](std::string_view cue) { note("cue " + std::string(cue)); };
    dp::install_control_roles(std::move(roles));
    dictation_flow::install_dictation_flow(std::move(adjust));

    // The dictation under way, as the recording session leaves it when processing begins.
    auto st = state->lock();
    st->session = SESSION;
    st->status = state::ListeningStatus::Processing;
  }

  ~FinalStageWorld() {
    if (runner_.joinable()) {
      // A test that stopped early: the stage gets its steps to the end, or is left behind.
      if (run_until([&] { return finished(); })) {
        runner_.join();
      } else {
        runner_.detach();
      }
    }
    threads.join();
    dictation_flow::reset_dictation_flow_for_tests();
    dictation_pipeline::reset_control_roles_for_tests();
    dictation_pipeline::reset_flow_env_for_tests();
    overlay::reset_panel_for_tests();
    platform::reset_current_for_tests();
    settings::reset_user_settings_for_tests();
  }

  // A hand-over of `samples` (16 kHz) for this world's session, keeping its recording, begun with the
  // editor in front.
  dictation_pipeline::HandOver handover(std::vector<int16_t> samples) const {
    dictation_pipeline::HandOver h;
    h.samples = std::move(samples);
    h.state = state;
    h.app = app.handle();
    h.session = SESSION;
    h.keep_recordings = true;
    h.start_bundle_id = "com.example.editor";
    h.processing_start = clock.now();
    return h;
  }

  // The stage and its closing step on a thread of their own; `finished()` once both returned.
  void start(dictation_pipeline::HandOver& h) {
    ASSERT_FALSE(runner_.joinable());
    finished_.store(false);
    runner_ = std::thread([this, &h] {
      outcome_ = dictation_pipeline::run_final_stage(h);
      dictation_pipeline::run_closing_step(h, outcome_);
      finished_.store(true);
    });
  }
  bool finished() const { return finished_.load(); }

  // One step: up to the next parked wait when it is at most 5 s away, then the delayed steps due.
  void step() {
    std::this_thread::yield();
    if (auto next = clock.next_deadline(); next && *next - clock.now() <= std::chrono::seconds(5)) {
      clock.advance_to(*next);
    }
    timers.run_due();
  }
  // Steps until `done` holds; false after 30 s of real time.
  bool run_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      step();
    }
    return true;
  }
  // Runs the stage to its end; the stage's outcome, and the threads it started joined (a kept recording
  // is written then).
  dictation_pipeline::FinishOutcome finish() {
    EXPECT_TRUE(run_until([&] { return finished(); })) << "the final stage did not end";
    if (runner_.joinable()) runner_.join();
    threads.join();
    return outcome_;
  }
  // Both at once.
  dictation_pipeline::FinishOutcome run(dictation_pipeline::HandOver& h) {
    start(h);
    return finish();
  }

  void note(std::string line) { notes_.note(std::move(line)); }
  std::vector<std::string> cues() const {
    std::vector<std::string> out;
    for (const auto& s : notes_.notes())
      if (s.rfind("cue ", 0) == 0) out.push_back(s.substr(4));
    return out;
  }
  std::vector<std::string> log_lines() const { return emitter->log_lines(); }
  bool logged(const std::string& line) const { return emitter->logged(line); }
  std::string field_value() const { return sim->sim_desktop().node(field).value.value_or("<none>"); }
  std::optional<undo_rewrite::LastPasted> last_pasted() const { return testing_support::last_pasted(); }
  std::vector<state::ActivityEntry> activities() const { return state->lock()->activities; }

  // The metadata of the one kept recording and the samples of its WAV file; nothing when there is not
  // exactly one readable pair.
  struct Kept {
    vq::json::Value metadata;
    std::vector<int16_t> samples;
  };
  std::optional<Kept> kept_recording() const {
    const auto dir = app.file("recordings");
    if (!std::filesystem::exists(dir)) return std::nullopt;
    std::vector<std::filesystem::path> json, wav;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      if (e.path().extension() == ".json") json.push_back(e.path());
      if (e.path().extension() == ".wav") wav.push_back(e.path());
    }
    if (json.size() != 1 || wav.size() != 1) return std::nullopt;
    auto parsed = vq::json::parse(read_file(json[0]));
    const std::string bytes = read_file(wav[0]);
    auto decoded =
        audio_format::decode_wav(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!parsed || !decoded) return std::nullopt;
    return Kept{*parsed, std::move(decoded->samples)};
  }

 private:
  NoteLog notes_;  // cues, media gate calls and debug lines, in order
  std::thread runner_;
  std::atomic<bool> finished_{false};
  dictation_pipeline::FinishOutcome outcome_;
};

}  // namespace testing_support
