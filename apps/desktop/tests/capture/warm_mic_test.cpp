#include "capture/audio/warm_mic.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "capture/audio/warm_mic_testing.hpp"
#include "hand_fed_mic.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using namespace std::chrono_literals;

// Waits, for a bounded real time, until the owner thread has done what `pred` checks (it runs on a
// thread of its own; nothing here moves the clock).
template <class Pred>
bool eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class WarmMicTest : public ::testing::Test {
 protected:
  WarmMicTest() {
    env = testing_support::mic_env(clock, sim.audio_input(), sim.input_volume(),
                                   [this](std::string_view l) { record(diag, l); });
    warm = std::make_unique<audio::WarmMic>(env, [this](std::string_view l) { record(dbg, l); });
  }
  ~WarmMicTest() override { warm.reset(); }

  void record(std::vector<std::string>& into, std::string_view l) {
    std::lock_guard lock(mu);
    into.emplace_back(l);
  }
  std::vector<std::string> take_dbg() {
    std::lock_guard lock(mu);
    return std::exchange(dbg, {});
  }
  platform::SimAudioInput& mic() { return sim.sim_audio_input(); }
  // The owner is idle again: parked on the clock with its 300 s deadline.
  void owner_idle() { ASSERT_TRUE(clock.wait_parked(1)); }
  // The owner has dealt with every deadline that has come and waits for a later one.
  void owner_caught_up() {
    ASSERT_TRUE(eventually([&] {
      const auto next = clock.next_deadline();
      return next && *next > clock.now();
    }));
  }

  audio::ContinuousRecorder acquire_ok() {
    auto r = warm->acquire(stop);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return std::move(*r);
  }

  runtime::ManualClock clock;
  platform::SimPlatform sim;
  audio::AudioEnv env;
  std::mutex mu;
  std::vector<std::string> dbg, diag;
  audio::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::unique_ptr<audio::WarmMic> warm;
};

const float SAMPLES[] = {0.25f, -0.25f, 0.5f};

TEST_F(WarmMicTest, TwoDictationsOnOneDeviceReuseTheStream) {
  {
    auto rec = acquire_ok();
    EXPECT_TRUE(rec.warm());
    EXPECT_EQ(mic().playing_streams(), 1u);
    mic().feed_f32(SAMPLES);
    EXPECT_EQ(rec.drain(), 3u);
  }
  ASSERT_TRUE(eventually([&] { return mic().pauses() == 1; }));
  EXPECT_TRUE(audio::WarmMicTesting::pipes_parked_for_tests(*warm));
  // Audio between dictations is stale: the stream is paused, but a chunk that slipped in is discarded.
  owner_idle();
  {
    auto rec = acquire_ok();
    EXPECT_TRUE(rec.warm());
    EXPECT_EQ(rec.drain(), 0u);
    mic().feed_f32(SAMPLES);
    EXPECT_EQ(rec.drain(), 3u);
  }
  EXPECT_EQ(mic().streams_built(), 1u);
  EXPECT_EQ(take_dbg(),
            (std::vector<std::string>{"WARM start rebuild=true cur=Sim Microphone held=none",
                                      "WARM start rebuild=false cur=Sim Microphone held=Sim Microphone"}));
}

TEST_F(WarmMicTest, ANewDefaultDeviceIsPickedUpByName) {
  { auto rec = acquire_ok(); }
  mic().plug("USB Mic");
  owner_idle();
  {
    auto rec = acquire_ok();
    EXPECT_TRUE(rec.warm());
  }
  EXPECT_EQ(mic().streams_built(), 2u);
  const auto lines = take_dbg();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "WARM start rebuild=true cur=USB Mic held=Sim Microphone");
}

TEST_F(WarmMicTest, ADeviceUnpluggedWhileIdleIsRebuilt) {
  { auto rec = acquire_ok(); }
  mic().unplug();
  EXPECT_EQ(diag.back(), "audio stream error: device removed");
  mic().plug("Sim Microphone");  // the same name again: the dead flag alone asks for the rebuild
  owner_idle();
  {
    auto rec = acquire_ok();
    EXPECT_TRUE(rec.warm());
    EXPECT_FALSE(rec.dead());
  }
  EXPECT_EQ(mic().streams_built(), 2u);
  EXPECT_EQ(take_dbg().back(), "WARM start rebuild=true cur=Sim Microphone held=Sim Microphone");
}

TEST_F(WarmMicTest, OnlyTheFirstCallersFlagGetsTheWarmStream) {
  auto other = std::make_shared<std::atomic<bool>>(false);
  {
    auto rec = warm->acquire(other);  // the first caller registers its flag
    ASSERT_TRUE(rec);
    EXPECT_TRUE(rec->warm());
  }
  owner_idle();
  auto cold = warm->acquire(stop);  // a flag with the same value, but another object
  ASSERT_TRUE(cold);
  EXPECT_FALSE(cold->warm());
  EXPECT_EQ(take_dbg().size(), 1u);  // no Start was sent for the cold one
}

TEST_F(WarmMicTest, ASecondAcquireWhilePipesAreLentIsCold) {
  auto first = acquire_ok();
  ASSERT_TRUE(first.warm());
  owner_idle();
  auto second = acquire_ok();
  EXPECT_FALSE(second.warm());
  const auto lines = take_dbg();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "WARM acquire: pipes not returned (previous session still alive?)");
  EXPECT_EQ(mic().playing_streams(), 2u);
}

TEST_F(WarmMicTest, FiveIdleMinutesReleaseTheStream) {
  { auto rec = acquire_ok(); }
  ASSERT_TRUE(eventually([&] { return mic().pauses() == 1; }));
  owner_idle();
  clock.advance(299s);
  EXPECT_EQ(mic().live_streams(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(eventually(
      [&] { return mic().live_streams() == 0 && !audio::WarmMicTesting::pipes_parked_for_tests(*warm); }));
  owner_idle();
  { auto rec = acquire_ok(); }
  EXPECT_EQ(take_dbg().back(), "WARM start rebuild=true cur=Sim Microphone held=none");
  EXPECT_EQ(mic().streams_built(), 2u);
}

TEST_F(WarmMicTest, ALongDictationKeepsTheStreamAndTheIdleTimeCountsFromItsRelease) {
  {
    auto rec = acquire_ok();
    ASSERT_TRUE(rec.warm());
    owner_idle();
    // A ten-minute dictation: the stream it holds stays and keeps delivering.
    for (int minute = 0; minute < 10; ++minute) {
      clock.advance(60s);
      owner_caught_up();
    }
    EXPECT_EQ(mic().live_streams(), 1u);
    EXPECT_EQ(mic().feed_f32(SAMPLES), 1u);
    EXPECT_EQ(rec.drain(), 3u);
  }
  ASSERT_TRUE(eventually([&] { return mic().pauses() == 1; }));
  owner_idle();
  clock.advance(299s);
  owner_caught_up();
  EXPECT_EQ(mic().live_streams(), 1u);
  clock.advance(1s);
  ASSERT_TRUE(eventually(
      [&] { return mic().live_streams() == 0 && !audio::WarmMicTesting::pipes_parked_for_tests(*warm); }));
}

TEST_F(WarmMicTest, ALateAnswerFallsBackColdAndIsDroppedByTheNextAcquire) {
  { auto rec = acquire_ok(); }
  ASSERT_TRUE(eventually([&] { return mic().pauses() == 1; }));
  owner_idle();
  mic().hold_next_start();
  auto pending = std::async(std::launch::async, [&] { return warm->acquire(stop); });
  ASSERT_TRUE(mic().wait_start_held());
  owner_idle();  // the acquiring thread, waiting for its answer
  clock.advance(1500ms);
  std::optional<vq::Result<audio::ContinuousRecorder>> cold;
  cold.emplace(pending.get());
  ASSERT_TRUE(*cold);
  EXPECT_FALSE((*cold)->warm());
  EXPECT_EQ(take_dbg().back(), "WARM acquire: no ack (Timeout)");

  // The answer comes late; the kept stream plays on, filling the parked receiver with stale chunks.
  mic().release_start();
  owner_idle();
  EXPECT_EQ(mic().feed_f32(SAMPLES), 2u);
  mic().feed_f32(SAMPLES);
  (*cold)->drain();
  cold.reset();

  auto rec = acquire_ok();
  EXPECT_TRUE(rec.warm());
  EXPECT_EQ(rec.drain(), 0u);  // the stale chunks are gone
  EXPECT_EQ(take_dbg().back(), "WARM start rebuild=false cur=Sim Microphone held=Sim Microphone");
  mic().feed_f32(SAMPLES);
  EXPECT_EQ(rec.drain(), 3u);
}

TEST_F(WarmMicTest, AFailedStartIsNotKept) {
  mic().fail_start("device busy");
  auto r = warm->acquire(stop);
  ASSERT_FALSE(r);  // the cold fallback fails the same way
  EXPECT_EQ(r.error().message(), "device busy");
  EXPECT_EQ(take_dbg().back(), "WARM acquire: start failed: device busy");
  EXPECT_FALSE(audio::WarmMicTesting::pipes_parked_for_tests(*warm));
  mic().fail_start(std::nullopt);
  owner_idle();
  { auto rec = acquire_ok(); }
  EXPECT_EQ(take_dbg().back(), "WARM start rebuild=true cur=Sim Microphone held=none");
}

TEST_F(WarmMicTest, ABuildFailureIsAnsweredAndColdFallbackReportsIt) {
  mic().unplug();
  auto r = warm->acquire(stop);
  ASSERT_FALSE(r);
  EXPECT_EQ(audio::classify(r.error(), mic()), audio::RecordingError::NoMicrophone);
  const auto lines = take_dbg();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "WARM start rebuild=true cur=none held=none");
  EXPECT_EQ(lines[1], "WARM acquire: start failed: NoMicrophone");
}

TEST_F(WarmMicTest, PermissionDeniedRefusesBeforeAnything) {
  mic().set_authorization(platform::MicAuthorization::Denied);
  auto r = warm->acquire(stop);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().find<audio::RecordingError>());
  EXPECT_EQ(*r.error().find<audio::RecordingError>(), audio::RecordingError::MicrophonePermissionOff);
  EXPECT_FALSE(audio::WarmMicTesting::engine_running_for_tests(*warm));
  EXPECT_EQ(mic().streams_built(), 0u);
}

TEST_F(WarmMicTest, TheGuardRestoresWhenAWarmRecorderIsDropped) {
  sim.sim_input_volume().set_level(0.5f);
  {
    auto rec = acquire_ok();
    EXPECT_TRUE(rec.gain().engaged());
    EXPECT_FLOAT_EQ(sim.sim_input_volume().level(), 0.72f);
  }
  EXPECT_FLOAT_EQ(sim.sim_input_volume().level(), 0.5f);
  std::lock_guard lock(mu);
  EXPECT_EQ(diag, (std::vector<std::string>{"input-gain: 0.50 -> 0.72", "input-gain: restored -> 0.50"}));
}

}  // namespace
