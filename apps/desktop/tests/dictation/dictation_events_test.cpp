// The dictation's progress emitters and the overlay's shared rules, on the manual clock: the progress ramp's
// timing and values, the level curve, the stage line, and the "too-short" hint with its 2.2 s timer.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "test_support.hpp"

namespace dp = dictation_pipeline;
using namespace std::chrono_literals;
using state::ListeningStatus;
using testing_support::RecordingEmitter;

namespace {

class DictationEvents : public ::testing::Test {
 protected:
  DictationEvents() {
    dp::install_flow_env_for_tests(
        {&clock, &timers, [this](std::string_view l) { lines.emplace_back(l); }, {}});
  }
  ~DictationEvents() override {
    dp::reset_flow_env_for_tests();
    overlay::reset_panel_for_tests();
  }

  runtime::ManualClock clock;
  runtime::SerialQueue timers{"events-test", clock};
  std::shared_ptr<RecordingEmitter> emitter = std::make_shared<RecordingEmitter>();
  testing_support::ScopedAppHandle app{emitter};
  state::SharedRuntimeState state = state::make_runtime_state();
  std::shared_ptr<overlay::HeadlessPanel> panel = overlay::reset_panel_for_tests();
  std::vector<std::string> lines;
};

}  // namespace

TEST_F(DictationEvents, SmoothProgressRampsThirtyStepsOverHalfTheAudioClamped) {
  struct Row {
    uint64_t samples;
    runtime::Duration duration;
  };
  for (const Row& row : {Row{16'000, 1s}, Row{96'000, 3s}, Row{320'000, 8s}, Row{0, 1s}}) {
    SCOPED_TRACE(row.samples);
    emitter->clear();
    EXPECT_EQ(dp::smooth_progress_duration(row.samples), row.duration);
    const auto start = clock.now();
    std::vector<runtime::Duration> at;
    dp::emit_smooth_progress(app.handle(), row.samples, 0.05, 0.7);
    while (timers.pending() > 0) {
      const size_t before = emitter->payloads(dp::PROGRESS_EVENT).size();
      timers.run_until_idle(1);
      if (emitter->payloads(dp::PROGRESS_EVENT).size() > before) at.push_back(clock.now() - start);
    }
    const auto values = emitter->payloads(dp::PROGRESS_EVENT);
    ASSERT_EQ(values.size(), 30u);
    // The ramp is the overlay's alone: no other window runs its script 30 times.
    EXPECT_EQ(emitter->payloads_to("overlay", dp::PROGRESS_EVENT).size(), 30u);
    EXPECT_NEAR(values.front().get<double>(), 0.0717, 1e-4);
    EXPECT_DOUBLE_EQ(values.back().get<double>(), 0.7);
    EXPECT_EQ(at.front(), runtime::Duration::zero());
    EXPECT_EQ(at.back(), row.duration / 30 * 29);
    // One more wait after the last value, then the ramp is over.
    EXPECT_EQ(clock.now() - start, row.duration / 30 * 30);
  }
}

TEST_F(DictationEvents, AStoppedRampEmitsNothingFurther) {
  auto stop = dp::emit_smooth_progress(app.handle(), 16'000, 0.0, 1.0);
  stop->store(true);
  timers.run_until_idle();
  EXPECT_TRUE(emitter->payloads(dp::PROGRESS_EVENT).empty());

  stop = dp::emit_smooth_progress(app.handle(), 16'000, 0.0, 1.0);
  for (int i = 0; i < 5; ++i) timers.run_until_idle(1);
  stop->store(true);
  timers.run_until_idle();
  EXPECT_EQ(emitter->payloads(dp::PROGRESS_EVENT).size(), 5u);
}

TEST_F(DictationEvents, LevelCurveLiftsQuietSpeechAndIsStored) {
  struct Row {
    float level;
    float amplitude;
  };
  for (const Row& row : {Row{0.0f, 0.0f}, Row{0.001f, 0.1f}, Row{0.025f, 0.5f}, Row{0.1f, 1.0f},
                         Row{0.7f, 1.0f}, Row{std::nanf(""), 0.0f}}) {
    SCOPED_TRACE(row.level);
    std::atomic<uint32_t> cell{std::bit_cast<uint32_t>(row.level)};
    EXPECT_NEAR(dp::emit_ui_amplitude(app.handle(), cell), row.amplitude, 1e-6);
    EXPECT_NEAR(dp::current_amplitude(), row.amplitude, 1e-6);
    EXPECT_NEAR(emitter->payloads(dp::AMPLITUDE_EVENT).back().get<float>(), row.amplitude, 1e-6);
  }
  // Only the windows that draw a level are sent it, never the translation window or the notice card.
  std::set<std::string> windows;
  for (const auto& e : emitter->events())
    if (e.name == dp::AMPLITUDE_EVENT) windows.insert(e.window.value_or("every window"));
  EXPECT_EQ(windows, (std::set<std::string>{"main", "overlay"}));
  dp::reset_current_amplitude();
  EXPECT_EQ(dp::current_amplitude(), 0.0f);
}

TEST_F(DictationEvents, StageLineCountsFromTheStartOfProcessing) {
  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.system_now().time_since_epoch()).count();
  dp::PROC_START_MS.store(static_cast<uint64_t>(now_ms) - 1234);
  dp::emit_stage(app.handle(), "transcribing");
  // A start in the future counts as 0.
  dp::PROC_START_MS.store(static_cast<uint64_t>(now_ms) + 50);
  dp::emit_stage(app.handle(), "polishing");
  EXPECT_EQ(lines, (std::vector<std::string>{"STAGE transcribing +1234ms", "STAGE polishing +0ms"}));
  EXPECT_EQ(emitter->payloads(dp::STAGE_EVENT), (std::vector<vq::json::Value>{"transcribing", "polishing"}));
  EXPECT_EQ(emitter->payloads_to("overlay", dp::STAGE_EVENT),
            (std::vector<vq::json::Value>{"transcribing", "polishing"}));
  dp::PROC_START_MS.store(0);
}

TEST_F(DictationEvents, ShowBumpsTheGenerationHeadlessHideDoesNot) {
  const uint64_t g = overlay::hide_generation();
  EXPECT_EQ(overlay::overlay_warmup_show(app.handle()), g + 1);
  EXPECT_EQ(overlay::hide_generation(), g + 1);
  EXPECT_TRUE(panel->visible());
  overlay::overlay_warmup_hide(app.handle(), g + 1);
  EXPECT_EQ(overlay::hide_generation(), g + 1);
  EXPECT_FALSE(panel->visible());
  EXPECT_EQ(emitter->payloads(overlay::OVERLAY_WARMUP_EVENT), (std::vector<vq::json::Value>{true, false}));
}

TEST_F(DictationEvents, TooShortHintShowsOnlyOverAFreeStatusAndWithdrawsAfter2200ms) {
  struct Row {
    std::string name;
    ListeningStatus status;
    bool failure_on_screen;
    std::function<void()> meanwhile;  // during the 2.2 s
    bool shown;
    bool hidden_after;
  };
  const std::vector<Row> rows = {
      {"idle", ListeningStatus::Idle, false, {}, true, true},
      {"failed, its failure since replaced", ListeningStatus::Failed, false, {}, true, true},
      {"processing", ListeningStatus::Processing, false, {}, false, false},
      {"a failure still on screen", ListeningStatus::Failed, true, {}, false, false},
      {"another show meanwhile", ListeningStatus::Idle, false, [&] { overlay::show_overlay(app.handle()); },
       true, false},
      {"a dictation listening by then", ListeningStatus::Idle, false,
       [&] { state->lock()->status = ListeningStatus::Listening; }, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    emitter->clear();
    lines.clear();
    panel = overlay::reset_panel_for_tests();
    {
      auto guard = state->lock();
      guard->status = row.status;
      guard->failure_overlay_gen =
          row.failure_on_screen ? std::optional(overlay::hide_generation()) : std::nullopt;
    }
    overlay::show_overlay_hint(app.handle(), state, overlay::HINT_TOO_SHORT);
    EXPECT_EQ(lines, std::vector<std::string>{"HINT too-short"});
    EXPECT_EQ(emitter->payloads(overlay::OVERLAY_HINT_EVENT).size(), row.shown ? 1u : 0u);
    EXPECT_EQ(emitter->payloads(overlay::MIC_READY_EVENT).size(), row.shown ? 1u : 0u);
    EXPECT_EQ(panel->visible(), row.shown);
    if (row.meanwhile) row.meanwhile();
    clock.advance(2199ms);
    timers.run_due();
    EXPECT_EQ(panel->hides(), 0u);
    clock.advance(1ms);
    timers.run_due();
    EXPECT_EQ(panel->hides(), row.hidden_after ? 1u : 0u);
  }
}

TEST_F(DictationEvents, BusyHintIsOnlySent) {
  state->lock()->status = ListeningStatus::Processing;
  const uint64_t g = overlay::hide_generation();
  overlay::show_overlay_hint(app.handle(), state, overlay::HINT_BUSY);
  EXPECT_EQ(emitter->payloads(overlay::OVERLAY_HINT_EVENT), std::vector<vq::json::Value>{"busy"});
  EXPECT_EQ(overlay::hide_generation(), g);
  EXPECT_EQ(panel->shows() + panel->hides(), 0u);
  EXPECT_EQ(timers.pending(), 0u);
}
