// The media gate on the simulated desktop and the manual clock: every way a run ends, the resume that undoes
// it, and resumes racing a run at each of its waits; then the bridge's playback-level probe and its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "capture/media/media_gate.hpp"
#include "capture/media/media_gate_testing.hpp"
#include "media_level.hpp"
#include "platform/sim/sim_platform.hpp"

namespace {

using namespace std::chrono_literals;
using Player = platform::SimMedia::Player;

// The simulated media role with a hook inside the mute read, where a test lets a resume race the gate.
class HookedMedia final : public platform::Media {
 public:
  explicit HookedMedia(platform::SimMedia& sim) : sim_(sim) {}
  std::vector<uint32_t> output_playing_processes() override { return sim_.output_playing_processes(); }
  std::vector<std::string> census() override { return sim_.census(); }
  std::vector<std::string> pause_playing() override { return sim_.pause_playing(); }
  void resume(const std::vector<std::string>& players) override { sim_.resume(players); }
  std::optional<bool> output_muted() override {
    auto m = sim_.output_muted();
    if (on_mute_read) on_mute_read();
    return m;
  }
  bool set_output_muted(bool muted) override { return sim_.set_output_muted(muted); }
  std::function<void()> on_mute_read;

 private:
  platform::SimMedia& sim_;
};

class GateTest : public ::testing::Test {
 public:
  GateTest() {
    media::GateEnv env;
    env.clock = &clock;
    env.media = &hooked;
    env.peak_rms = [this](std::span<const uint32_t> pids, int32_t ms) {
      auto r = sim.sim_playback_level().peak_rms(pids, std::chrono::milliseconds(ms),
                                                 [this](auto d) { clock.sleep_for(d); });
      return r ? *r : -1.0f;
    };
    env.capture_status = [this] { return sim.system_audio().capture_permission_status(); };
    env.log = [this](std::string_view l) {
      std::lock_guard g(mutex);
      lines.emplace_back(l);
    };
    gate = std::make_unique<media::Gate>(std::move(env));
  }
  ~GateTest() override {
    if (run.joinable()) run.join();
  }

  platform::SimMedia& m() { return sim.sim_media(); }
  platform::SimPlaybackLevel& level() { return sim.sim_playback_level(); }
  void start() {
    const uint64_t epoch = gate->epoch();
    run = std::thread([this, epoch] { gate->pause_if_playing(epoch); });
  }
  // Waits (at most 10 s of real time) until the run sleeps in its next wait, one of length `d`.
  void arrive(runtime::Duration d) {
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!(clock.parked() == 1 && clock.next_deadline() == clock.now() + d)) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run never reached a wait of that length";
      std::this_thread::yield();
    }
  }
  // Lets the run reach its next wait, then moves time over it.
  void step(runtime::Duration d) {
    arrive(d);
    clock.advance(d);
  }
  std::vector<std::string> finish() {
    run.join();
    std::lock_guard g(mutex);
    return lines;
  }
  // One playing process (pid 7) with the given levels, and one player of the given kind.
  void playing(std::vector<float> levels, Player kind = Player::Pauses) {
    m().set_playing({7});
    level().script(7, std::move(levels));
    m().add_player("org.mpris.MediaPlayer2.music", kind);
  }

  runtime::ManualClock clock;
  platform::SimPlatform sim;
  HookedMedia hooked{sim.sim_media()};
  std::unique_ptr<media::Gate> gate;
  std::thread run;
  std::mutex mutex;
  std::vector<std::string> lines;
};

using Lines = std::vector<std::string>;
using Calls = std::vector<std::string>;
const std::string MUSIC = "org.mpris.MediaPlayer2.music";

TEST_F(GateTest, NothingPlayingIsOneIdleLineAndNothingElse) {
  start();
  EXPECT_EQ(finish(), Lines{"MEDIA-GATE idle"});
  EXPECT_TRUE(m().calls().empty());
  EXPECT_TRUE(level().windows().empty());
}

TEST_F(GateTest, SilentUpToTheThresholdInclusiveTouchesNothingAndWritesTheCensus) {
  playing({0.0005f});
  start();
  step(300ms);
  const auto got = finish();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], "MEDIA-GATE silent rms=0.0005");
  EXPECT_EQ(got[1], "MEDIA-CENSUS sim[pid=7 out=1] " + MUSIC + "[Playing]");
  EXPECT_TRUE(m().calls().empty());
}

TEST_F(GateTest, PlayingPlayerIsPausedOnProofAndOnlyItIsResumed) {
  playing({0.5f, 0.0f});
  m().add_player("org.mpris.MediaPlayer2.other", Player::Pauses, "Paused");
  start();
  step(300ms);
  step(150ms);
  step(300ms);
  EXPECT_EQ(finish(), Lines{"MEDIA-GATE paused rms=0.5000→0.0000"});
  EXPECT_EQ(level().windows(), (std::vector<std::chrono::milliseconds>{300ms, 300ms}));
  EXPECT_TRUE(media::GateTesting::paused_by_us_for_tests(*gate));
  EXPECT_EQ(m().status(MUSIC), "Paused");
  gate->resume_if_we_paused();
  EXPECT_EQ(m().status(MUSIC), "Playing");
  EXPECT_EQ(m().calls(), (Calls{"pause " + MUSIC, "play " + MUSIC}));
  EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*gate));
  gate->resume_if_we_paused();  // a second resume has nothing to undo
  EXPECT_EQ(m().calls().size(), 2u);
}

TEST_F(GateTest, PlayerThatIgnoresTheRequestEndsInAMuteThatResumeUndoes) {
  playing({0.5f, 0.5f}, Player::Ignores);
  start();
  step(300ms);
  step(150ms);
  step(300ms);
  arrive(350ms);
  clock.advance(349ms);
  EXPECT_EQ(clock.parked(), 1u);  // still waiting out the mute delay
  EXPECT_EQ(m().calls().size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(finish(), (Lines{"MEDIA-GATE press-unproven rms=0.5000", "MEDIA-GATE muted"}));
  // Still "Playing", so the undo sends it nothing.
  EXPECT_EQ(m().calls(), (Calls{"pause " + MUSIC, "mute 1"}));
  EXPECT_TRUE(media::GateTesting::muted_by_us_for_tests(*gate));
  gate->resume_if_we_paused();
  EXPECT_EQ(m().muted(), false);
  EXPECT_EQ(m().calls().back(), "mute 0");
}

// The runs that go to the mute path without pausing anything, and how that path ends.
struct MuteCase {
  const char* name;
  std::function<void(GateTest&)> arrange;
  std::vector<runtime::Duration> steps;
  Lines lines;
  Calls calls;
  std::optional<bool> muted_after;
};

class GateMuteTest : public GateTest, public ::testing::WithParamInterface<MuteCase> {};

TEST_P(GateMuteTest, EndsAsExpected) {
  const auto& c = GetParam();
  playing({0.5f});
  c.arrange(*this);
  start();
  for (auto d : c.steps) step(d);
  EXPECT_EQ(finish(), c.lines);
  EXPECT_EQ(m().calls(), c.calls);
  EXPECT_EQ(m().muted(), c.muted_after);
  gate->resume_if_we_paused();
  // Resume undoes only a mute the gate made; an output muted before stays muted.
  EXPECT_EQ(m().muted(),
            c.muted_after == true && c.lines.back() == "MEDIA-GATE muted" ? false : c.muted_after);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, GateMuteTest,
    ::testing::Values(MuteCase{"PlayerThatHangsIsAKeyFailure",
                               [](GateTest& t) { t.m().add_player(MUSIC, Player::Hangs); },
                               {300ms, 350ms},
                               {"MEDIA-GATE key-failed", "MEDIA-GATE muted"},
                               {"pause " + MUSIC, "mute 1"},
                               true},
                      MuteCase{"LevelUnavailable",
                               [](GateTest& t) { t.level().fail_next("tap create failed"); },
                               {350ms},
                               {"MEDIA-GATE level-unavailable", "MEDIA-GATE muted"},
                               {"mute 1"},
                               true},
                      MuteCase{"NoCapturePermissionSkipsTheMeasurement",
                               [](GateTest& t) { t.sim.sim_system_audio().set_capture_permission(2, false); },
                               {350ms},
                               {"MEDIA-GATE no-audio-capture-permission status=2", "MEDIA-GATE muted"},
                               {"mute 1"},
                               true},
                      MuteCase{"OutputTheUserMutedStaysMuted",
                               [](GateTest& t) {
                                 t.m().add_player(MUSIC, Player::Hangs);
                                 t.m().set_muted(true);
                               },
                               {300ms, 350ms},
                               {"MEDIA-GATE key-failed"},
                               {"pause " + MUSIC},
                               true},
                      MuteCase{"UnreadableMuteStateIsLeftAlone",
                               [](GateTest& t) {
                                 t.m().add_player(MUSIC, Player::Hangs);
                                 t.m().set_muted(std::nullopt);
                               },
                               {300ms, 350ms},
                               {"MEDIA-GATE key-failed"},
                               {"pause " + MUSIC},
                               std::nullopt},
                      MuteCase{"MuteThatFailsLeavesNothingToUndo",
                               [](GateTest& t) {
                                 t.m().add_player(MUSIC, Player::Hangs);
                                 t.m().fail_set_mute(true);
                               },
                               {300ms, 350ms},
                               {"MEDIA-GATE key-failed"},
                               {"pause " + MUSIC, "mute 1"},
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GateTest, CancelWithinTheSettleWaitUndoesThePressWhenItEnds) {
  playing({0.5f, 0.0f});
  start();
  step(300ms);
  arrive(150ms);
  gate->resume_if_we_paused();
  EXPECT_EQ(m().status(MUSIC), "Paused");  // undone only when the wait ends
  clock.advance(150ms);
  EXPECT_EQ(finish(), Lines{"MEDIA-GATE cancelled-after-press"});
  EXPECT_EQ(m().status(MUSIC), "Playing");
  EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*gate));
}

TEST_F(GateTest, CancelBeforeTheMuteLeavesTheOutputAlone) {
  playing({0.5f}, Player::Hangs);
  start();
  step(300ms);
  arrive(350ms);
  gate->resume_if_we_paused();
  clock.advance(350ms);
  EXPECT_EQ(finish(), (Lines{"MEDIA-GATE key-failed", "MEDIA-GATE cancelled-before-mute"}));
  EXPECT_EQ(m().muted(), false);
  EXPECT_EQ(m().calls(), Calls{"pause " + MUSIC});
}

TEST_F(GateTest, ResumeDuringTheSecondMeasurementLeavesNoPlayerPaused) {
  playing({0.5f, 0.0f});
  start();
  step(300ms);
  step(150ms);
  arrive(300ms);  // in the second measurement, past the last epoch check before the store
  gate->resume_if_we_paused();
  clock.advance(300ms);
  finish();
  EXPECT_EQ(m().status(MUSIC), "Playing");
  EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*gate));
  gate->resume_if_we_paused();
  EXPECT_EQ(m().calls(), (Calls{"pause " + MUSIC, "play " + MUSIC}));
}

TEST_F(GateTest, ResumeDuringTheMuteCheckLeavesTheOutputUnmuted) {
  playing({0.5f}, Player::Hangs);
  hooked.on_mute_read = [this] { gate->resume_if_we_paused(); };
  start();
  step(300ms);
  step(350ms);
  const auto got = finish();
  EXPECT_EQ(got.back(), "MEDIA-GATE muted");
  EXPECT_EQ(m().muted(), false);
  EXPECT_FALSE(media::GateTesting::muted_by_us_for_tests(*gate));
  EXPECT_EQ(m().calls(), (Calls{"pause " + MUSIC, "mute 1", "mute 0"}));
}

// The bridge's probe: its argument checks, the window's floor and its failure lines.
class LevelProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio::set_interpret_diag_sink_for_tests([this](std::string_view l) {
      std::lock_guard g(mutex);
      lines.emplace_back(l);
    });
  }
  void TearDown() override { audio::set_interpret_diag_sink_for_tests({}); }
  // `sleeps`: the role gets far enough to wait out its window.
  float probe(const uint32_t* ids, int32_t count, int32_t window_ms, bool sleeps = true) {
    float out = 0;
    std::thread t([&] { out = native::media_peak_rms(&sim.playback_level(), ids, count, window_ms, clock); });
    if (sleeps) {
      EXPECT_TRUE(clock.wait_parked(1));
      clock.advance(std::chrono::milliseconds(std::max(window_ms, 100)));
    }
    t.join();
    return out;
  }
  runtime::ManualClock clock;
  platform::SimPlatform sim;
  std::mutex mutex;
  Lines lines;
};

TEST_F(LevelProbeTest, ArgumentsWindowsAndFailures) {
  const uint32_t ids[] = {7, 8};
  sim.sim_playback_level().script(7, {0.25f});
  EXPECT_EQ(probe(nullptr, 1, 300, false), -1.0f);
  EXPECT_EQ(probe(ids, 0, 300, false), -1.0f);
  EXPECT_EQ(lines, Lines(2, "medialevel: unavailable (needs 14.2+, or no targets)"));
  EXPECT_TRUE(sim.sim_playback_level().windows().empty());
  lines.clear();
  EXPECT_EQ(probe(ids, 2, 50), 0.25f);
  EXPECT_EQ(probe(ids + 1, 1, 300), 0.0f);  // a silent process is 0, not a failure
  EXPECT_EQ(sim.sim_playback_level().windows(), (std::vector<std::chrono::milliseconds>{100ms, 300ms}));
  EXPECT_TRUE(lines.empty());
  for (const char* failure : {"tap create failed", "no samples (start=0)"}) {
    sim.sim_playback_level().fail_next(failure);
    EXPECT_EQ(probe(ids, 1, 300, std::string_view(failure).starts_with("no samples")), -1.0f);
    EXPECT_EQ(lines.back(), std::string("medialevel: ") + failure);
  }
}

// The level of blocks, not of the pieces they come in: a sine handed over in pieces of one frame still reads
// 0.707, not its peak.
TEST(BlockRms, LevelsOfWholeBlocksWhateverThePieces) {
  constexpr size_t BLOCK = 1920;  // 20 ms of stereo at 48 kHz
  std::vector<float> sine(9600), square(9600);
  for (size_t i = 0; i < sine.size(); ++i) {
    sine[i] =
        static_cast<float>(std::sin(2 * 3.14159265358979 * 440.0 * static_cast<double>(i / 2) / 48000.0));
    square[i] = (i / 96) % 2 ? 1.0f : -1.0f;
  }
  for (size_t piece : {size_t{2}, size_t{7}, size_t{1000}, BLOCK, sine.size()}) {
    SCOPED_TRACE(piece);
    platform::BlockRms s(BLOCK), q(BLOCK);
    for (size_t at = 0; at < sine.size(); at += piece) {
      const size_t n = std::min(piece, sine.size() - at);
      s.add({sine.data() + at, n});
      q.add({square.data() + at, n});
    }
    // 20 ms hold 8.8 periods: the loudest block is a little above the sine's RMS.
    EXPECT_NEAR(s.peak(), 0.7071f, 0.01f);
    EXPECT_FLOAT_EQ(q.peak(), 1.0f);
  }
  // Half a block of tone in a block of silence: the block is what counts, and a later louder block wins.
  platform::BlockRms mixed(BLOCK);
  EXPECT_EQ(mixed.peak(), 0.0f);
  mixed.add_silence(BLOCK / 2);
  mixed.add({square.data(), BLOCK / 2});
  EXPECT_NEAR(mixed.peak(), 0.7071f, 0.001f);
  mixed.add({square.data(), BLOCK});
  EXPECT_FLOAT_EQ(mixed.peak(), 1.0f);
  // A partial block counts only while no whole one came: a short loud tail does not outweigh them.
  mixed.add({square.data(), 10});
  EXPECT_FLOAT_EQ(mixed.peak(), 1.0f);
  platform::BlockRms quiet_then_tail(BLOCK);
  quiet_then_tail.add_silence(BLOCK);
  quiet_then_tail.add({square.data(), 10});
  EXPECT_EQ(quiet_then_tail.peak(), 0.0f);
  platform::BlockRms short_only(BLOCK);
  short_only.add({sine.data(), BLOCK / 2});
  EXPECT_GT(short_only.peak(), 0.5f);
}

}  // namespace
