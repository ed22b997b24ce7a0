// The playback level on a private PulseAudio server, through the bridge's probe over the Linux role: paplay
// runs of full-scale square and sine waves and of silence, a process without a stream, and a player on a
// sink that nobody listens to at low latency (its monitor's first buffer comes only after the sink's
// latency, long after a 300 ms window would have ended).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "media_level.hpp"
#include "mpris_player.hpp"
#include "platform/linux/linux_media.hpp"
#include "platform/linux/linux_playback_level.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;

// A WAV of 10 s made by sox from its synth arguments, at the rate of the sinks (the null sink's 44.1 kHz):
// the server resamples a stream of another rate, which band-limits a square wave (0.986). The rate goes
// before
// "-n", so sox makes the tone at that rate: given after it, sox makes it at 48 kHz and resamples it itself,
// with the same loss and more headroom (0.704 for the square).
std::string tone(const testing_support::TempDir& dir, const std::string& name, const std::string& synth) {
  const auto path = (dir / (name + ".wav")).string();
  const std::string cmd = "sox -r 44100 -c 2 -n -b 16 '" + path + "' synth 10 " + synth;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  return path;
}

class MediaLevelPulse : public ::testing::Test {
 protected:
  // The probe as the gate calls it: pl_media_peak_rms's checks and lines over the Linux role.
  float peak(std::vector<uint32_t> pids, int32_t window_ms = 300) {
    return native::media_peak_rms(level_.get(), pids.data(), static_cast<int32_t>(pids.size()), window_ms,
                                  runtime::real_clock());
  }
  // Waits until `pid` has an uncorked sink input, as the gate sees output-playing processes.
  bool playing(pid_t pid) {
    return eventually([&] {
      auto pids = media_->output_playing_processes();
      return std::find(pids.begin(), pids.end(), static_cast<uint32_t>(pid)) != pids.end();
    });
  }

  testing_support::TempDir dir_;
  std::unique_ptr<platform::PlaybackLevel> level_ = platform::make_linux_playback_level();
  std::unique_ptr<platform::Media> media_ = platform::make_linux_media();
};

TEST_F(MediaLevelPulse, FullScaleSquareSineAndSilenceOfAnotherProcess) {
  struct Case {
    const char* name;
    const char* synth;
    float level;
  } cases[] = {
      {"square", "square 441", 1.0f}, {"sine", "sine 440", 0.7071f}, {"silence", "sine 440 vol 0", 0.0f}};
  for (const auto& c : cases) {
    ChildProcess player({"paplay", tone(dir_, c.name, c.synth)});
    ASSERT_TRUE(playing(player.pid())) << c.name;
    EXPECT_NEAR(peak({static_cast<uint32_t>(player.pid())}), c.level, 0.01f) << c.name;
  }
}

TEST_F(MediaLevelPulse, OnlyTheGivenProcessesAreMeasured) {
  ChildProcess loud({"paplay", tone(dir_, "loud", "square 441")});
  ChildProcess quiet({"paplay", tone(dir_, "quiet", "sine 440 vol 0.1")});
  ASSERT_TRUE(playing(loud.pid()));
  ASSERT_TRUE(playing(quiet.pid()));
  EXPECT_NEAR(peak({static_cast<uint32_t>(quiet.pid())}), 0.0707f, 0.005f);
  // This process plays nothing: no stream, silent, measured at once.
  EXPECT_EQ(peak({static_cast<uint32_t>(getpid())}), 0.0f);
  // Several processes: the loudest buffer of any of them.
  EXPECT_NEAR(peak({static_cast<uint32_t>(getpid()), static_cast<uint32_t>(quiet.pid()),
                    static_cast<uint32_t>(loud.pid())}),
              1.0f, 0.01f);
}

TEST_F(MediaLevelPulse, APlayerOnADeeplyBufferedSinkIsMeasured) {
  // A sink of its own with no low-latency listener: paplay's default buffering sets its latency, so the
  // first buffer of a monitor stream comes after hundreds of milliseconds.
  ChildProcess load({"pactl", "load-module", "module-null-sink", "sink_name=deep"});
  const auto module = load.read_line(5s);
  ASSERT_TRUE(module && !module->empty());
  {
    ChildProcess player({"paplay", "--device=deep", tone(dir_, "deep", "square 441")});
    ASSERT_TRUE(playing(player.pid()));
    EXPECT_NEAR(peak({static_cast<uint32_t>(player.pid())}), 1.0f, 0.01f);
  }
  EXPECT_EQ(std::system(("pactl unload-module " + *module).c_str()), 0);
}

}  // namespace
