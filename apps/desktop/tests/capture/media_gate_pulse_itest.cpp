// The media gate on a private PulseAudio server and session bus, over the Linux roles and the bridge's level
// probe, with MPRIS test players (support/mpris_player) and paplay as the other applications.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "capture/media/media_gate.hpp"
#include "capture/media/media_gate_testing.hpp"
#include "media_level.hpp"
#include "mpris_player.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::ChildProcess;
using testing_support::eventually;
using testing_support::MprisPlayer;

std::string sox_tone(const testing_support::TempDir& dir, const std::string& name, const std::string& synth) {
  const auto path = (dir / (name + ".wav")).string();
  EXPECT_EQ(std::system(("sox -r 48000 -c 2 -n -b 16 '" + path + "' synth 10 " + synth).c_str()), 0);
  return path;
}

// The default sink's mute as pactl reads it.
bool sink_muted() {
  ChildProcess pactl({"pactl", "get-sink-mute", "@DEFAULT_SINK@"});
  const auto line = pactl.read_line(5s);
  EXPECT_TRUE(line && line->starts_with("Mute: ")) << line.value_or("(nothing)");
  return line == "Mute: yes";
}

void set_sink_muted(bool muted) {
  ASSERT_EQ(
      std::system(muted ? "pactl set-sink-mute @DEFAULT_SINK@ 1" : "pactl set-sink-mute @DEFAULT_SINK@ 0"),
      0);
}

// "…rms=0.3536…" → 0.3536.
float rms_in(const std::string& line) {
  const auto at = line.find("rms=");
  return at == std::string::npos ? -1.0f : std::stof(line.substr(at + 4));
}

class MediaGatePulse : public ::testing::Test {
 protected:
  MediaGatePulse() {
    media::GateEnv env;
    env.clock = &runtime::real_clock();
    env.media = &linux_->media();
    env.peak_rms = [this](std::span<const uint32_t> pids, int32_t window_ms) {
      return peak(pids, window_ms);
    };
    env.capture_status = [this] { return linux_->system_audio().capture_permission_status(); };
    env.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
    gate_ = std::make_unique<media::Gate>(std::move(env));
  }
  ~MediaGatePulse() override { set_sink_muted(false); }

  float peak(std::span<const uint32_t> pids, int32_t window_ms = 300) {
    return native::media_peak_rms(&linux_->playback_level(), pids.data(), static_cast<int32_t>(pids.size()),
                                  window_ms, runtime::real_clock());
  }
  float peak_of(pid_t pid) {
    const uint32_t id = static_cast<uint32_t>(pid);
    return peak({&id, 1});
  }
  bool playing(pid_t pid) {
    return eventually([&] {
      auto pids = linux_->media().output_playing_processes();
      return std::find(pids.begin(), pids.end(), static_cast<uint32_t>(pid)) != pids.end();
    });
  }
  // One gate run from the current epoch, on this thread; its lines.
  std::vector<std::string> run_gate() {
    gate_->pause_if_playing(gate_->epoch());
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

  testing_support::TempDir dir_;
  std::unique_ptr<platform::Platform> linux_ = platform::make_linux_platform();
  std::unique_ptr<media::Gate> gate_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(MediaGatePulse, APlayingPlayerIsPausedAndResumedAndAPausedOneIsNeverTouched) {
  MprisPlayer music("music");
  MprisPlayer idle("idle", {.paused = true});
  ASSERT_TRUE(music.ready());
  ASSERT_TRUE(idle.ready());
  ASSERT_TRUE(playing(music.pid()));

  const auto lines = run_gate();
  ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("MEDIA-GATE paused rms=")) << lines[0];
  EXPECT_NEAR(rms_in(lines[0]), 0.3536f, 0.01f) << lines[0];
  EXPECT_TRUE(lines[0].ends_with("→0.0000")) << lines[0];
  EXPECT_TRUE(media::GateTesting::paused_by_us_for_tests(*gate_));
  EXPECT_EQ(music.calls(), std::vector<std::string>{"Pause"});
  EXPECT_EQ(peak_of(music.pid()), 0.0f);

  gate_->resume_if_we_paused();
  EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*gate_));
  EXPECT_EQ(music.calls(), (std::vector<std::string>{"Pause", "Play"}));
  ASSERT_TRUE(playing(music.pid()));
  EXPECT_NEAR(peak_of(music.pid()), 0.3536f, 0.01f);
  EXPECT_TRUE(idle.calls().empty()) << testing::PrintToString(idle.calls());
  // A second resume finds nothing to undo.
  gate_->resume_if_we_paused();
  EXPECT_EQ(music.calls().size(), 2u);
}

TEST_F(MediaGatePulse, SoundThatNoPlayerStopsIsMutedUnlessTheUserMutedIt) {
  struct Case {
    const char* what;
    bool deaf_player;  // else a paplay run with no player on the bus
    bool user_muted;
    const char* first_line;
    std::vector<std::string> player_calls;
  } cases[] = {
      {"a player that ignores Pause", true, false, "MEDIA-GATE press-unproven rms=", {"Pause"}},
      {"paplay without a player", false, false, "MEDIA-GATE key-failed", {}},
      {"a sink the user muted", false, true, "MEDIA-GATE key-failed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_sink_muted(c.user_muted);
    std::unique_ptr<MprisPlayer> player;
    std::unique_ptr<ChildProcess> paplay;
    pid_t pid = 0;
    if (c.deaf_player) {
      player = std::make_unique<MprisPlayer>("deaf", MprisPlayer::Options{.deaf = true});
      ASSERT_TRUE(player->ready());
      pid = player->pid();
    } else {
      paplay = std::make_unique<ChildProcess>(
          std::vector<std::string>{"paplay", sox_tone(dir_, "tone", "sine 440")});
      pid = paplay->pid();
    }
    ASSERT_TRUE(playing(pid));

    const auto lines = run_gate();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with(c.first_line)) << lines[0];
    if (c.deaf_player) {
      EXPECT_NEAR(rms_in(lines[0]), 0.3536f, 0.01f) << lines[0];
    }
    const std::vector<std::string> rest(lines.begin() + 1, lines.end());
    EXPECT_EQ(rest, c.user_muted ? std::vector<std::string>{} : std::vector<std::string>{"MEDIA-GATE muted"});
    EXPECT_TRUE(sink_muted());
    EXPECT_EQ(media::GateTesting::muted_by_us_for_tests(*gate_), !c.user_muted);

    gate_->resume_if_we_paused();
    EXPECT_EQ(sink_muted(), c.user_muted);
    if (player) {
      EXPECT_EQ(player->calls(), c.player_calls);
    }
  }
}

TEST_F(MediaGatePulse, OurOwnSoundIsIdleAndASilentPlayerIsLeftAloneWithACensus) {
  linux_->sound_player().play_file(sox_tone(dir_, "own", "square 480"));
  ASSERT_TRUE(eventually([&] {
    auto census = linux_->media().census();
    return std::any_of(census.begin(), census.end(),
                       [](const std::string& e) { return e.find("out=1 SELF]") != std::string::npos; });
  }));
  EXPECT_EQ(run_gate(), std::vector<std::string>{"MEDIA-GATE idle"});

  ChildProcess quiet({"paplay", sox_tone(dir_, "quiet", "sine 440 vol 0")});
  ASSERT_TRUE(playing(quiet.pid()));
  const auto lines = run_gate();
  ASSERT_EQ(lines.size(), 2u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "MEDIA-GATE silent rms=0.0000");
  EXPECT_TRUE(lines[1].starts_with("MEDIA-CENSUS ")) << lines[1];
  // paplay is pacat under another name: the census names the binary.
  EXPECT_NE(lines[1].find(" pacat[pid=" + std::to_string(quiet.pid()) + " out=1]"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find(" SELF]"), std::string::npos) << lines[1];
  EXPECT_FALSE(sink_muted());
  EXPECT_FALSE(media::GateTesting::muted_by_us_for_tests(*gate_));
  EXPECT_FALSE(media::GateTesting::paused_by_us_for_tests(*gate_));
}

}  // namespace
