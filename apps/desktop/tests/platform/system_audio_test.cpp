// System audio end to end on the simulated desktop and the manual clock: the bridge's tap (start token,
// deadline, failure lines, the sample queue), its diagnostic helper, the back end's recorder and sink, the
// capture pump and the two other callbacks.
#include <gtest/gtest.h>

#include <bit>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "capture_permission.hpp"
#include "native_diag.hpp"
#include "platform/linux/linux_system_audio.hpp"
#include "platform/sim/sim_platform.hpp"
#include "systap.hpp"
#include "systap_testing.hpp"

namespace {

using namespace std::chrono_literals;
using Step = platform::SimSystemAudio::Step;

struct Received {
  std::mutex mutex;
  std::vector<std::vector<float>> blocks;
  std::vector<int32_t> rates;
  std::vector<std::string> lines;
};
Received* received = nullptr;

void record_chunk(const float* s, int32_t n, int32_t rate) {
  std::lock_guard g(received->mutex);
  received->blocks.emplace_back(s, s + n);
  received->rates.push_back(rate);
}

class SysTapFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    received = &got;
    audio::set_interpret_diag_sink_for_tests([this](std::string_view l) {
      std::lock_guard g(got.mutex);
      got.lines.emplace_back(l);
    });
  }
  void TearDown() override {
    audio::set_interpret_diag_sink_for_tests({});
    received = nullptr;
  }
  platform::SimSystemAudio& sys() { return sim.sim_system_audio(); }
  std::vector<std::string> lines() {
    std::lock_guard g(got.mutex);
    return got.lines;
  }
  size_t blocks() {
    std::lock_guard g(got.mutex);
    return got.blocks.size();
  }

  runtime::ManualClock clock;
  platform::SimPlatform sim;
  Received got;
  native::SysTap tap{sim.system_audio(), clock, record_chunk};
};

TEST_F(SysTapFixture, RunningCaptureDeliversEveryBlockOnTheSampleQueueAt16k) {
  ASSERT_TRUE(tap.start());
  EXPECT_EQ(tap.queue().name(), "pl.systap.samples");
  sys().push({0.5f});  // one sample
  sys().push(std::vector<float>(4096, 0.25f));
  EXPECT_EQ(blocks(), 0u);  // nothing runs off the queue
  tap.queue().run_due();
  ASSERT_EQ(blocks(), 2u);
  EXPECT_EQ(got.blocks[0], std::vector<float>{0.5f});
  EXPECT_EQ(got.blocks[1].size(), 4096u);
  EXPECT_EQ(got.rates, (std::vector<int32_t>{16000, 16000}));
  tap.stop();
  tap.queue().run_due();
  EXPECT_EQ(sys().running(), 0u);
  sys().push({0.1f});
  tap.queue().run_due();
  EXPECT_EQ(blocks(), 2u);
}

TEST_F(SysTapFixture, CaptureComingUpAfterTheDeadlineIsStoppedAndDeliversNothing) {
  sys().hold_starts(true);
  auto started = std::async(std::launch::async, [&] { return tap.start(); });
  ASSERT_TRUE(clock.wait_parked(1));
  clock.advance(7999ms);
  ASSERT_TRUE(clock.wait_parked(1));  // still waiting just before the deadline
  clock.advance(1ms);
  EXPECT_FALSE(started.get());
  EXPECT_EQ(sys().complete_held(), 1u);
  EXPECT_EQ(sys().running(), 0u);  // stopped at once
  sys().push({0.3f, 0.3f});
  tap.queue().run_due();
  EXPECT_EQ(blocks(), 0u);
  EXPECT_FALSE(native::SysTapTesting::holds_capture_for_tests(tap));
  EXPECT_TRUE(lines().empty());
}

TEST_F(SysTapFixture, CaptureComingUpBeforeTheDeadlineRuns) {
  sys().hold_starts(true);
  auto started = std::async(std::launch::async, [&] { return tap.start(); });
  ASSERT_TRUE(clock.wait_parked(1));
  clock.advance(5s);
  EXPECT_EQ(sys().complete_held(), 1u);
  EXPECT_TRUE(started.get());
  tap.queue().run_due();
  EXPECT_TRUE(native::SysTapTesting::holds_capture_for_tests(tap));
  sys().push({0.2f});
  tap.queue().run_due();
  EXPECT_EQ(blocks(), 1u);
}

TEST_F(SysTapFixture, StartingTwiceStopsTheFirstCaptureOnlyTheSecondDelivers) {
  ASSERT_TRUE(tap.start());
  sys().push({0.1f});  // queued under the first start's token
  ASSERT_TRUE(tap.start());
  tap.queue().run_due();
  EXPECT_EQ(sys().running(), 1u);
  EXPECT_EQ(blocks(), 0u);
  sys().push({0.2f});
  tap.queue().run_due();
  ASSERT_EQ(blocks(), 1u);
  EXPECT_EQ(got.blocks[0], std::vector<float>{0.2f});
}

TEST_F(SysTapFixture, WithoutAccessTheRequestIsMadeAndNothingStarts) {
  sys().set_access(false);
  EXPECT_FALSE(tap.start());
  EXPECT_EQ(sys().access_requests(), 1u);
  EXPECT_EQ(sys().starts(), 0u);
  EXPECT_TRUE(lines().empty());
}

TEST_F(SysTapFixture, EveryFailedStepFailsTheStartWithItsLine) {
  struct Case {
    Step step;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {Step::Content, {"systap start failed: the shareable content is unavailable"}},
      {Step::Stream, {"systap start failed: the capture stream could not be made"}},
      {Step::Start, {"systap start failed: the capture stream did not start"}},
      {Step::NoSink, {}},  // no sink at all: no line
  };
  for (const auto& c : cases) {
    got.lines.clear();
    sys().fail_at(c.step);
    EXPECT_FALSE(tap.start());
    tap.queue().run_due();
    EXPECT_FALSE(native::SysTapTesting::holds_capture_for_tests(tap));
    EXPECT_EQ(lines(), c.lines);
  }
}

TEST_F(SysTapFixture, CaptureEndingWithAnErrorSendsItsLineCutTo60Characters) {
  ASSERT_TRUE(tap.start());
  tap.queue().run_due();
  const std::string error = std::string(58, 'x') + "ééé" + "tail";
  sys().end_with_error(error);
  tap.queue().run_due();
  EXPECT_FALSE(native::SysTapTesting::holds_capture_for_tests(tap));
  EXPECT_EQ(lines(), std::vector<std::string>{"systap stopped: " + std::string(58, 'x') + "éé"});
}

// Whether the last start's capture runs, as the back end asks it: not before a start, not after a start
// that came too late, a stop, or the capture's own end; a new start runs again.
TEST_F(SysTapFixture, RunningSaysWhetherTheLastStartsCaptureStillRuns) {
  EXPECT_FALSE(tap.running());
  ASSERT_TRUE(tap.start());
  EXPECT_TRUE(tap.running());
  sys().end_with_error("the sound server connection ended");
  EXPECT_FALSE(tap.running());
  ASSERT_TRUE(tap.start());
  EXPECT_TRUE(tap.running());
  tap.stop();
  EXPECT_FALSE(tap.running());
  sys().set_access(false);
  EXPECT_FALSE(tap.start());
  EXPECT_FALSE(tap.running());
}

TEST(NativeDiag, ValuesAndCutsAreWrittenAsTheLinesNeedThem) {
  EXPECT_EQ(native::shortest(1.08f), "1.08");
  EXPECT_EQ(native::shortest(1.3), "1.3");
  EXPECT_EQ(native::shortest(0.0f), "0");
  EXPECT_EQ(native::yes_no(true) + native::yes_no(false), "truefalse");
  const std::string speech = "日本語のテキストを話します";  // 13 characters, 3 bytes each
  EXPECT_EQ(native::first_chars(speech, native::SPOKEN_TEXT_CHARS), "日本語のテキストを話");
  EXPECT_EQ(native::first_chars(std::string(50, 'e'), native::SPEECH_ERROR_CHARS), std::string(40, 'e'));
  EXPECT_EQ(native::first_chars("short", native::SYSTAP_ERROR_CHARS), "short");
  EXPECT_EQ(native::first_chars("ab\xff"
                                "cd",
                                3),
            "ab\xEF\xBF\xBD");  // repaired, then cut
}

// ---- the back end's side
// -----------------------------------------------------------------------------------

struct TapCalls {
  int32_t answer = 0;
  int starts = 0, stops = 0;
  audio::SysTapCalls calls() {
    return {[this] {
              ++starts;
              return answer;
            },
            [this] { ++stops; },
            {}};
  }
};

void chunk(std::vector<float> v) { pl_sysaudio_chunk(v.data(), static_cast<int32_t>(v.size()), 16000); }

TEST(SysRecorder, BlocksReachOnlyTheRunningRecorder) {
  runtime::ManualClock clock;
  TapCalls tap;
  chunk({0.9f});  // before any recorder: dropped
  {
    auto rec = audio::SysRecorder::create(clock, nullptr, tap.calls());
    ASSERT_TRUE(rec);
    EXPECT_TRUE(audio::sys_sink_engaged_for_tests());
    chunk({0.5f, -0.25f});
    EXPECT_FLOAT_EQ(rec->level(), 0.375f);
    pl_sysaudio_chunk(nullptr, 4, 16000);
    const float one = 1.0f;
    pl_sysaudio_chunk(&one, 0, 16000);
    pl_sysaudio_chunk(&one, -3, 16000);
    EXPECT_FLOAT_EQ(rec->level(), 0.375f);  // bad calls change nothing
    EXPECT_EQ(rec->samples()->data, (std::vector<float>{0.5f, -0.25f}));
    {
      auto second = audio::SysRecorder::create(clock, nullptr, tap.calls());
      ASSERT_TRUE(second);
      chunk({0.1f});
      EXPECT_EQ(second->samples()->data, std::vector<float>{0.1f});
      EXPECT_EQ(rec->samples()->data.size(), 2u);  // taken over
    }
    EXPECT_FALSE(audio::sys_sink_engaged_for_tests());  // dropping any recorder clears the sink
    EXPECT_EQ(tap.stops, 1);
  }
  EXPECT_EQ(tap.stops, 2);
  EXPECT_EQ(tap.starts, 2);
}

TEST(SysRecorder, FailedStartLeavesTheSinkEmpty) {
  runtime::ManualClock clock;
  TapCalls tap;
  tap.answer = 1;
  auto rec = audio::SysRecorder::create(clock, nullptr, tap.calls());
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().message(), "system-audio capture unavailable (permission?)");
  EXPECT_FALSE(audio::sys_sink_engaged_for_tests());
  EXPECT_EQ(tap.stops, 0);
  auto none = audio::SysRecorder::create(clock, nullptr, audio::SysTapCalls{});
  EXPECT_FALSE(none);
}

TEST(CapturePump, SystemAudioRunsUntilStoppedOrFor300Seconds) {
  runtime::ManualClock clock;
  TapCalls tap;
  auto rec = audio::SysRecorder::create(clock, nullptr, tap.calls());
  ASSERT_TRUE(rec);
  auto own_stop = rec->stop();
  auto cap = audio::Capture::system(std::move(*rec));
  std::atomic<bool> stop{true};
  EXPECT_TRUE(cap.pump_until(stop, clock));  // at once
  stop = false;
  auto pumped = std::async(std::launch::async, [&] { return cap.pump_until(stop, clock); });
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(clock.wait_parked(1));
    clock.advance(29s);
  }
  ASSERT_TRUE(clock.wait_parked(1));  // 290 s: still pumping
  clock.advance(10s);                 // 300 s: the pump wakes at its limit and ends
  EXPECT_TRUE(pumped.get());
  *own_stop = true;
  EXPECT_TRUE(cap.pump_until(stop, clock));
}

// A tap that ended by itself (its sound server went away; nothing restarts it) fails the pump at its next
// step, so that the session learns it is deaf.
TEST(CapturePump, SystemAudioFailsOnceTheTapEndedByItself) {
  runtime::ManualClock clock;
  TapCalls tap;
  auto running = std::make_shared<std::atomic<int32_t>>(1);
  audio::SysTapCalls calls = tap.calls();
  calls.running = [running] { return running->load(); };
  auto rec = audio::SysRecorder::create(clock, nullptr, calls);
  ASSERT_TRUE(rec);
  auto cap = audio::Capture::system(std::move(*rec));
  std::atomic<bool> stop{false};
  auto pumped = std::async(std::launch::async, [&] { return cap.pump_until(stop, clock); });
  ASSERT_TRUE(clock.wait_parked(1));
  clock.advance(50ms);
  ASSERT_TRUE(clock.wait_parked(1));  // still pumping while the tap runs
  running->store(0);
  clock.advance(50ms);
  const auto result = pumped.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), audio::SYS_CAPTURE_ENDED);
}

TEST(CapturePump, MicrophoneMovesChunksAndFailsOnADeadStreamOrClosedChannel) {
  runtime::ManualClock clock;
  platform::SimPlatform sim;
  audio::AudioEnv env;
  env.clock = &clock;
  env.input = &sim.audio_input();
  env.volume = &sim.input_volume();
  env.diag = [](std::string_view) {};
  auto make_pipes = [&] {
    audio::MicPipes p;
    p.rx = std::make_shared<audio::ChunkChannel>(audio::CHUNK_CHANNEL_CAPACITY, clock);
    p.started = clock.now();
    p.level = std::make_shared<std::atomic<uint32_t>>(0);
    p.arrived_ms = std::make_shared<std::atomic<uint32_t>>(0);
    p.dead = std::make_shared<std::atomic<bool>>(false);
    p.sample_rate = 16000;
    return p;
  };
  std::atomic<bool> stop{false};
  {  // a dead stream fails before any wait, even with stop set
    auto pipes = make_pipes();
    pipes.dead->store(true);
    auto cap = audio::Capture::microphone(
        audio::ContinuousRecorder::from_parts(env, pipes, std::make_shared<std::atomic<bool>>(false), false));
    stop = true;
    auto r = cap.pump_until(stop, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "audio stream stopped delivering samples");
    stop = false;
  }
  {  // chunks move in; a closed channel fails
    auto pipes = make_pipes();
    auto cap = audio::Capture::microphone(
        audio::ContinuousRecorder::from_parts(env, pipes, std::make_shared<std::atomic<bool>>(false), false));
    pipes.rx->try_send(audio::AudioChunk{0.1f, 0.2f});
    pipes.rx->close();
    auto r = cap.pump_until(stop, clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "audio channel closed");
    std::lock_guard g(cap.samples()->mutex);
    EXPECT_EQ(cap.samples()->data.size(), 2u);
  }
}

TEST(BridgeCallbacks, SpeechStateMutesOnlyWhileSpeakingAndBadLinesAreIgnored) {
  for (auto [state, muted] :
       {std::pair{1, true}, {0, false}, {1, true}, {2, false}, {1, true}, {-1, false}}) {
    pl_tts_state_changed(state);
    EXPECT_EQ(audio::INGEST_MUTE.load(), muted) << state;
  }
  std::vector<std::string> seen;
  audio::set_interpret_diag_sink_for_tests([&](std::string_view l) { seen.emplace_back(l); });
  const std::string ok = "tts speak 5ch rate=1.08 backlog=0";
  pl_interpret_diag(reinterpret_cast<const uint8_t*>(ok.data()), static_cast<int32_t>(ok.size()));
  pl_interpret_diag(nullptr, 3);
  pl_interpret_diag(reinterpret_cast<const uint8_t*>(ok.data()), 0);
  const std::string bad = "tts \xc3";
  pl_interpret_diag(reinterpret_cast<const uint8_t*>(bad.data()), static_cast<int32_t>(bad.size()));
  audio::set_interpret_diag_sink_for_tests({});
  EXPECT_EQ(seen, std::vector<std::string>{ok});
}

}  // namespace

namespace {

TEST(CapturePermission, StatusPassesThroughAndTheRequestAnswersAsALine) {
  std::vector<std::string> lines;
  audio::set_interpret_diag_sink_for_tests([&](std::string_view l) { lines.emplace_back(l); });
  platform::SimPlatform sim;
  auto& role = sim.sim_system_audio();
  for (int32_t status : {0, 1, 2}) {
    role.set_capture_permission(status, status != 2);
    EXPECT_EQ(native::capture_status(&sim.system_audio()), status);
    native::capture_request(&sim.system_audio());
  }
  EXPECT_EQ(role.capture_requests(), 3u);
  EXPECT_EQ(lines, (std::vector<std::string>{"audio capture request → granted=true",
                                             "audio capture request → granted=true",
                                             "audio capture request → granted=false"}));
  lines.clear();
  // Linux has no such permission: -1, and the request does nothing and says nothing.
  auto linux_role = platform::make_linux_system_audio();
  EXPECT_EQ(native::capture_status(linux_role.get()), -1);
  native::capture_request(linux_role.get());
  EXPECT_EQ(native::capture_status(nullptr), -1);
  audio::set_interpret_diag_sink_for_tests({});
  EXPECT_TRUE(lines.empty());
}

}  // namespace
