// The live-translation session loop and what runs beside it, on the simulated audio sources and the manual
// clock: the silence watcher's rules and the adaptive noise floor, the three side threads, the speech test
// of captured audio, the rolling latency, the chunked recognition task with a scripted transcriber, and the
// loop itself (capture choice and fallback, pauses, the discard on a dictation, the session's stop). Every
// thread and task of a world is counted, so a step of the clock is taken only once all of them wait on it.
#include "translation/translate/loop.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/translate_pause/pause.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "hand_fed_mic.hpp"
#include "persist/state/runtime_state.hpp"
#include "test_support.hpp"
#include "translation/translate/chunk.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/session_seams.hpp"
#include "translation/translate/store.hpp"
#include "translation/translate/watchers.hpp"

namespace translate {
namespace {

using namespace std::chrono_literals;
using testing_support::RecordingEmitter;
using testing_support::ScopedAppHandle;
using Strings = std::vector<std::string>;

float amplitude_now() { return std::bit_cast<float>(dictation_pipeline::CURRENT_AMPLITUDE.load()); }

// ---- the silence watcher's rules ----------------------------------------------------------------------

// Runs the rules over runs of (level, steps) of 30 ms; answers the time since the start at which the
// segment closed, or nothing.
std::optional<runtime::Duration> close_time(const std::vector<std::pair<float, int>>& runs, bool sentence_end,
                                            float threshold = 0.002f) {
  const runtime::TimePoint start{};
  SegmentSilence rules(VAD_STEP, start);
  runtime::Duration t{0};
  for (const auto& [level, steps] : runs) {
    for (int i = 0; i < steps; ++i) {
      t += VAD_STEP;
      if (rules.step(level, sentence_end, threshold, start + t)) return t;
    }
  }
  return std::nullopt;
}

TEST(SegmentSilenceTest, ClosesAfterTheTrailingSilenceThatTheVoiceEarns) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, int>> runs;  // the first step is never voice: a quiet one leads
    bool sentence_end;
    std::optional<runtime::Duration> want;
  };
  const float voice = 0.05f;
  const float quiet = 0.0f;
  const std::vector<Case> cases = {
      // 1 quiet + 40 voiced steps (1.2 s): silence from 1.26 s, closed at the first step ≥ 0.28 s later.
      {"sentence end after 1.2 s of voice", {{quiet, 1}, {voice, 40}, {quiet, 100}}, true, 1560ms},
      // 30 voiced steps (0.9 s): the sentence end has no effect, 1.9 s of silence.
      {"sentence end after 0.9 s of voice", {{quiet, 1}, {voice, 30}, {quiet, 100}}, true, 960ms + 1920ms},
      {"no sentence end after 1.2 s", {{quiet, 1}, {voice, 40}, {quiet, 100}}, false, 1260ms + 1920ms},
      // 1.5 s of voice earns 1.0 s; 5 s earns 0.5 s; 8 s earns 0.3 s.
      {"1.5 s of voice", {{quiet, 1}, {voice, 50}, {quiet, 100}}, false, 1560ms + 1020ms},
      {"5 s of voice", {{quiet, 1}, {voice, 167}, {quiet, 100}}, false, 5070ms + 510ms},
      {"8 s of voice", {{quiet, 1}, {voice, 267}, {quiet, 100}}, false, 8070ms + 300ms},
      // A voice step in the silence starts the count again.
      {"a voiced step breaks the silence",
       {{quiet, 1}, {voice, 40}, {quiet, 30}, {voice, 1}, {quiet, 100}},
       false,
       1260ms + 900ms + 30ms + 1920ms},
      // Steady voice, or a level that never leaves the threshold, or silence alone: the 13 s cap.
      {"steady voice", {{quiet, 1}, {voice, 600}}, true, 13020ms},
      {"silence alone", {{quiet, 600}}, true, 13020ms},
      {"a level equal to the threshold is silence", {{quiet, 1}, {0.002f, 600}}, false, 13020ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(close_time(c.runs, c.sentence_end), c.want);
  }
  // Just above the threshold is voice: the segment then closes on its trailing silence.
  EXPECT_EQ(close_time({{0.0f, 1}, {0.00201f, 40}, {0.0f, 100}}, true), 1560ms);
}

TEST(SegmentSilenceTest, TheLengthCapIsStrictlyAboveThirteenSeconds) {
  const runtime::TimePoint start{};
  SegmentSilence rules(13s, start);
  EXPECT_FALSE(rules.step(0.0f, false, 0.002f, start + 13s));
  EXPECT_TRUE(rules.step(0.0f, false, 0.002f, start + 13s + 1ns));
}

TEST(SegmentSilenceTest, TrailingLimitsByVoicedTime) {
  struct Case {
    runtime::Duration voiced;
    bool sentence_end;
    runtime::Duration want;
  };
  const std::vector<Case> cases = {
      {1499ms, false, 1900ms}, {1500ms, false, 1000ms}, {4999ms, false, 1000ms},
      {5s, false, 500ms},      {7999ms, false, 500ms},  {8s, false, 300ms},
      {999ms, true, 1900ms},   {1s, true, 280ms},       {9s, true, 280ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.voiced.count()) + (c.sentence_end ? " sentence end" : ""));
    EXPECT_EQ(SegmentSilence::trailing_limit(c.voiced, c.sentence_end), c.want);
  }
}

TEST(NoiseFloorTest, FollowsTheBackgroundAndNeverAdaptsOnVoice) {
  NoiseFloor floor;
  EXPECT_FALSE(floor.is_voice(1.0f, 0.002f));  // the first level is never voice
  EXPECT_EQ(floor.value(), 1.0f);
  EXPECT_FALSE(floor.is_voice(0.01f, 0.002f));  // falls to a quieter background at once
  EXPECT_EQ(floor.value(), 0.01f);
  EXPECT_FALSE(floor.is_voice(0.03f, 0.002f));  // exactly 3 × floor: silence, the floor creeps up
  EXPECT_FLOAT_EQ(floor.value(), 0.01f * 1.002f);
  const float before = floor.value();
  EXPECT_TRUE(floor.is_voice(0.031f, 0.002f));
  EXPECT_EQ(floor.value(), before);
  EXPECT_FALSE(floor.is_voice(0.0f, 0.002f));  // never below 0.0005
  EXPECT_EQ(floor.value(), NOISE_FLOOR_MIN);
  EXPECT_FALSE(floor.is_voice(0.0019f, 0.002f));  // the setting's threshold holds over a quiet floor
  EXPECT_TRUE(floor.is_voice(0.0021f, 0.002f));
}

// ---- the speech test and the latency ------------------------------------------------------------------

TEST(HasVoiceTest, ThreeLoudFramesAnywhere) {
  struct Case {
    const char* name;
    std::vector<size_t> loud_frames;  // of 480 samples at 16 kHz
    size_t frames;
    size_t tail;  // samples of a last, shorter frame (loud when listed as frame `frames`)
    bool want;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, 0, 0, false},
      {"two loud frames at the start", {0, 1}, 20, 0, false},
      {"two loud frames apart", {3, 17}, 20, 0, false},
      {"three loud frames apart", {0, 9, 19}, 20, 0, true},
      {"three at the end", {17, 18, 19}, 20, 0, true},
      {"the short last frame counts", {2, 11, 20}, 20, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> s(c.frames * 480 + c.tail, 0.001f);
    for (size_t f : c.loud_frames) {
      for (size_t i = f * 480; i < std::min(s.size(), (f + 1) * 480); ++i) s[i] = (i % 2) ? 0.01f : -0.01f;
    }
    EXPECT_EQ(has_voice_f32(s, 16000), c.want);
  }
  // A frame just under 300 / 32768 is quiet.
  EXPECT_FALSE(has_voice_f32(std::vector<float>(4800, 0.0091f), 16000));
  EXPECT_TRUE(has_voice_f32(std::vector<float>(4800, 0.00916f), 16000));
}

TEST(LatencyTest, FirstValueThenAnEighthOfEachNewOne) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app(emitter);
  LATENCY_ROLLING_MS.store(0);
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 800), 800u);
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 400), 750u);  // (400 + 7 × 800) / 8
  EXPECT_EQ(note_first_transcript_latency(app.handle(), 0), 656u);    // 5250 / 8, rounded down
  EXPECT_EQ(LATENCY_ROLLING_MS.load(), 656u);
  EXPECT_EQ(emitter->texts(TRANSLATE_LATENCY_EVENT), (Strings{"800", "750", "656"}));
  LATENCY_ROLLING_MS.store(0);
}

// ---- worlds with threads ------------------------------------------------------------------------------

// Counts the threads and tasks that a world started and that have not ended, so that the clock is stepped
// only once each of them waits on it.
class Live {
 public:
  void run(std::function<void()> body) {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    std::thread([this, body = std::move(body)]() mutable {
      body();
      body = nullptr;
      std::lock_guard lock(mu_);
      --count_;
      cv_.notify_all();
    }).detach();
  }
  int count() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  bool wait_none() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return count_ == 0; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Waits (on real time, without sleeping) until every live thread waits on the clock for a later time.
bool settle(runtime::ManualClock& clock, Live& live) {
  for (int i = 0; i < 20'000'000; ++i) {
    const int n = live.count();
    const auto next = clock.next_deadline();
    if (n == 0) return true;
    if (static_cast<int>(clock.parked()) == n && next && *next > clock.now()) return true;
    std::this_thread::yield();
  }
  return false;
}

// Steps the clock by `d` in steps of `step`, settling before and after each.
void step_for(runtime::ManualClock& clock, Live& live, runtime::Duration d, runtime::Duration step = 10ms) {
  for (runtime::Duration t{0}; t < d; t += step) {
    ASSERT_TRUE(settle(clock, live));
    clock.advance(step);
  }
  ASSERT_TRUE(settle(clock, live));
}

TEST(SideThreadsTest, WatcherWithItsFlagAlreadySetEndsWithoutSleeping) {
  runtime::ManualClock clock;
  auto close = std::make_shared<std::atomic<bool>>(true);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<uint32_t>>(0);
  auto sentence = std::make_shared<std::atomic<bool>>(false);
  auto done = std::async(std::launch::async,
                         [&] { run_vad_watcher(clock, VAD_STEP, close, stop, level, sentence, 0.002f); });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(close->load());
}

TEST(SideThreadsTest, WatcherClosesAtItsNextStepOnStopOrEitherPause) {
  struct Case {
    const char* name;
    std::atomic<bool>* flag;  // nothing: the session's stop
  };
  const std::vector<Case> cases = {
      {"stop", nullptr}, {"user pause", &PAUSED_BY_USER}, {"dictation pause", &PAUSED_BY_DICTATION}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::ManualClock clock;
    Live live;
    auto close = std::make_shared<std::atomic<bool>>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto level = std::make_shared<std::atomic<uint32_t>>(std::bit_cast<uint32_t>(0.05f));
    auto sentence = std::make_shared<std::atomic<bool>>(false);
    spawn_vad_watcher([&](std::function<void()> b) { live.run(std::move(b)); }, clock, VAD_STEP, close, stop,
                      level, sentence, 0.002f);
    step_for(clock, live, 300ms);
    EXPECT_FALSE(close->load());
    (c.flag ? *c.flag : *stop).store(true);
    ASSERT_TRUE(settle(clock, live));
    clock.advance(VAD_STEP);
    EXPECT_TRUE(live.wait_none());
    EXPECT_TRUE(close->load());
    if (c.flag) c.flag->store(false);
  }
}

TEST(SideThreadsTest, MeterSendsAtOnceEvery40msAndLeavesZeroOnStop) {
  auto emitter = std::make_shared<RecordingEmitter>();
  ScopedAppHandle app(emitter);
  runtime::ManualClock clock;
  Live live;
  auto meter_stop = std::make_shared<std::atomic<bool>>(false);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto level = std::make_shared<std::atomic<uint32_t>>(std::bit_cast<uint32_t>(0.1f));
  live.run([&] { run_level_meter(app.handle(), clock, meter_stop, stop, level); });
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads(dictation_pipeline::AMPLITUDE_EVENT).size(), 1u);  // the first at once
  EXPECT_FLOAT_EQ(amplitude_now(), 1.0f);                                        // min(1, √(10 × 0.1))
  level->store(std::bit_cast<uint32_t>(0.004f));
  clock.advance(39ms);
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads(dictation_pipeline::AMPLITUDE_EVENT).size(), 1u);
  clock.advance(1ms);
  ASSERT_TRUE(settle(clock, live));
  EXPECT_EQ(emitter->payloads(dictation_pipeline::AMPLITUDE_EVENT).size(), 2u);
  EXPECT_FLOAT_EQ(amplitude_now(), 0.2f);
  stop->store(true);
  clock.advance(METER_PERIOD);
  EXPECT_TRUE(live.wait_none());
  EXPECT_EQ(amplitude_now(), 0.0f);
  EXPECT_EQ(emitter->payloads(dictation_pipeline::AMPLITUDE_EVENT).size(), 2u);  // nothing after the stop
}

TEST(SideThreadsTest, PauseWatcherStopsThePumpWithin60ms) {
  runtime::ManualClock clock;
  Live live;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto pump_stop = std::make_shared<std::atomic<bool>>(false);
  live.run([&] { run_pause_watcher(clock, stop, pump_stop); });
  step_for(clock, live, 600ms);
  EXPECT_FALSE(pump_stop->load());
  PAUSED_BY_USER.store(true);
  clock.advance(PAUSE_WATCH_PERIOD);
  EXPECT_TRUE(live.wait_none());
  EXPECT_TRUE(pump_stop->load());
  PAUSED_BY_USER.store(false);
}

}  // namespace
}  // namespace translate
