// Volume changes on unbalanced devices of a real PulseAudio server (support/with_pulseaudio.sh): a stereo
// null sink "unbalanced" and its monitor, with the left channel louder than the right. What the system
// lowers or raises for a while must come back channel by channel, however often it happens, and what it
// muted is what it unmutes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "capture/audio/input_gain.hpp"
#include "platform/linux/linux_audio.hpp"
#include "platform/linux/linux_media.hpp"
#include "platform/linux/linux_speech.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

// The raw channel volumes pactl reports ("front-left: 65536 / 100% / ...").
std::vector<long> channel_volumes(const std::string& what, const std::string& name) {
  const std::string out = testing_support::shell_output("pactl get-" + what + "-volume " + name);
  std::vector<long> v;
  static const std::regex channel(R"(([a-z-]+): (\d+) /)");
  for (std::sregex_iterator it(out.begin(), out.end(), channel), end; it != end; ++it) {
    v.push_back(std::stol((*it)[2].str()));
  }
  return v;
}

class Unbalanced : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(testing_support::shell_status(
                  "pactl load-module module-null-sink sink_name=unbalanced channels=2 >/dev/null"),
              0);
  }
  void TearDown() override {
    testing_support::shell_status(
        "pactl set-default-sink speakers; pactl set-default-source mic_feed.monitor");
    testing_support::shell_status("pactl set-sink-mute speakers 0; pactl set-sink-mute unbalanced 0");
  }
  platform::pulse::Connection conn_{"VoxQuill test", 2000ms};
};

TEST_F(Unbalanced, LoweringTheOutputForSpeechAThousandTimesRestoresEachChannelExactly) {
  ASSERT_EQ(testing_support::shell_status(
                "pactl set-default-sink unbalanced && pactl set-sink-volume unbalanced 65536 26214"),
            0);
  auto output = platform::make_linux_output_volume(&conn_);
  const auto sink = output->default_device();
  ASSERT_TRUE(sink);
  const auto before = output->volume(*sink);
  ASSERT_TRUE(before);
  EXPECT_FLOAT_EQ(*before, 1.0f);
  // Each sentence lowers the output in a ramp of steps and raises it again the same way.
  const std::vector<float> ramp = {0.9f, 0.75f, 0.6f, 0.45f, 0.3f};
  for (int sentence = 0; sentence < 1000; ++sentence) {
    for (float k : ramp) ASSERT_TRUE(output->set_volume(*sink, *before * k));
    if (sentence == 0) {
      const auto lowered = channel_volumes("sink", "unbalanced");
      ASSERT_EQ(lowered.size(), 2u);
      EXPECT_NEAR(double(lowered[1]) / double(lowered[0]), 0.4, 0.001) << "the balance is kept while lowered";
    }
    for (auto k = ramp.rbegin() + 1; k != ramp.rend(); ++k)
      ASSERT_TRUE(output->set_volume(*sink, *before * *k));
    ASSERT_TRUE(output->set_volume(*sink, *before));
  }
  EXPECT_EQ(channel_volumes("sink", "unbalanced"), (std::vector<long>{65536, 26214}));
}

TEST_F(Unbalanced, TheInputGainGuardRaisesEverySourceAndGivesEachChannelBack) {
  struct Case {
    const char* source;
    std::vector<long> volumes;
  };
  // speakers.monitor is the server's first source, number 0.
  ASSERT_EQ(testing_support::shell_output("pactl list short sources | awk '$1 == 0 {print $2}'"),
            "speakers.monitor\n");
  const std::vector<Case> cases = {
      {"speakers.monitor", {19661, 19661}},
      {"unbalanced.monitor", {32768, 19661}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    ASSERT_EQ(testing_support::shell_status(
                  std::string("pactl set-default-source ") + c.source + " && pactl set-source-volume " +
                  c.source + " " + std::to_string(c.volumes[0]) + " " + std::to_string(c.volumes[1])),
              0);
    // A fresh reader per case: one kept from the case before holds the default it read until the server's
    // change event reaches the connection, which may come after pactl has returned.
    auto volume = platform::make_linux_input_volume(&conn_);
    std::vector<std::string> lines;
    {
      auto guard = audio::input_gain::InputGainGuard::engage(
          *volume, [&](std::string_view l) { lines.emplace_back(l); });
      ASSERT_TRUE(guard.engaged()) << (lines.empty() ? "" : lines.back());
      const auto raised = channel_volumes("source", c.source);
      ASSERT_EQ(raised.size(), 2u);
      EXPECT_NEAR(double(raised[0]) / 65536.0, audio::input_gain::TARGET, 0.001);
      EXPECT_NEAR(double(raised[1]) / double(raised[0]), double(c.volumes[1]) / double(c.volumes[0]), 0.001);
    }
    EXPECT_EQ(channel_volumes("source", c.source), c.volumes);
  }
}

TEST_F(Unbalanced, TheOutputMutedForADictationIsTheOneUnmutedAfterTheUserSwitched) {
  auto media = platform::make_linux_media(&conn_);
  ASSERT_EQ(media->output_muted(), std::optional<bool>(false));
  ASSERT_TRUE(media->set_output_muted(true));
  EXPECT_EQ(testing_support::shell_output("pactl get-sink-mute speakers"), "Mute: yes\n");
  ASSERT_EQ(testing_support::shell_status("pactl set-default-sink unbalanced"),
            0);  // the user picks another output meanwhile
  ASSERT_TRUE(media->set_output_muted(false));
  EXPECT_EQ(testing_support::shell_output("pactl get-sink-mute speakers"), "Mute: no\n");
  EXPECT_EQ(testing_support::shell_output("pactl get-sink-mute unbalanced"), "Mute: no\n");
}

}  // namespace
