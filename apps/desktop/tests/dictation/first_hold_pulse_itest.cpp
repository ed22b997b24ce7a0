// The first holds of a fresh process against a real PulseAudio server (support/with_pulseaudio.sh): a tone
// plays into the virtual microphone before the process connects, and each hold opens the microphone, records
// the way the recording session does for a fixed time, stops, and must have captured the tone for most of
// the hold. The first hold is a cold start on a fresh sound-server connection, the next builds the warm
// microphone's stream, the later ones reuse it. The holds run on the real clock: the sound server answers in
// real time. The tone is first heard by another client: a null sink passes nothing to its monitor for about
// 1.8 s after a player starts writing into it, which would leave any hold made meanwhile with no audio.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "capture/audio/warm_mic.hpp"
#include "mini_pack.hpp"
#include "platform/linux/linux_platform.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One chunk as the hold saw it: when it came (ms after the microphone was handed over), its size, its level.
struct Arrival {
  double at_ms;
  size_t samples;
  float level;
};

struct Hold {
  double acquire_ms = 0;  // the call to acquire
  std::vector<Arrival> arrivals;
  size_t captured = 0;  // samples in the recording once stopped
  size_t tone = 0;      // of those, samples in chunks that carry the tone
  uint32_t rate = 0;
  bool warm = false;

  double ms_of(size_t n) const { return rate ? 1000.0 * static_cast<double>(n) / rate : 0; }
  std::string trace() const {
    std::string out = "acquire " + std::to_string(acquire_ms) + " ms; captured " +
                      std::to_string(ms_of(captured)) + " ms, tone " + std::to_string(ms_of(tone)) + " ms\n";
    for (const Arrival& a : arrivals) {
      char line[96];
      std::snprintf(line, sizeof line, "  +%7.1f ms  %5zu samples  level %.3f\n", a.at_ms, a.samples,
                    a.level);
      out += line;
    }
    return out;
  }
};

constexpr float TONE_LEVEL = 0.05f;  // mean |x| of the 0.3 sine is about 0.19; silence is 0

class FirstHoldPulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tone plays before anything of ours connects, and is heard on the monitor by another client first,
    // so a short first hold cannot be blamed on the feed.
    static lexicon_testing::ScratchDir dir;
    const fs::path tone = dir.path() / "tone.wav";
    ASSERT_EQ(testing_support::shell_status("sox -q -n -r 48000 -c 1 -b 16 '" + tone.string() +
                                            "' synth 60 sine 440 vol 0.3"),
              0);
    ASSERT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + tone.string() + "' & echo $! > '" +
                                            (dir.path() / "pid").string() + "'"),
              0);
    const std::string heard = (dir.path() / "heard.raw").string();
    bool loud = false;
    for (int i = 0; i < 50 && !loud; ++i) {
      (void)testing_support::shell_status(
          "timeout 0.3 parec --device=mic_feed.monitor --format=s16le --channels=1 --rate=48000 "
          "--latency-msec=20 > '" +
          heard + "' 2>/dev/null");
      FILE* f = std::fopen(heard.c_str(), "rb");
      if (!f) continue;
      int16_t s;
      while (!loud && std::fread(&s, sizeof s, 1, f) == 1) loud = std::abs(static_cast<int>(s)) > 3000;
      std::fclose(f);
    }
    ASSERT_TRUE(loud) << "the tone never reached mic_feed.monitor";
    player_pid_file = (dir.path() / "pid").string();
  }
  static void TearDownTestSuite() {
    (void)testing_support::shell_status("kill $(cat '" + player_pid_file + "') 2>/dev/null");
  }

  FirstHoldPulseTest() : platform_(platform::make_linux_platform()) {
    env_.clock = &runtime::real_clock();
    env_.input = &platform_->audio_input();
    env_.volume = &platform_->input_volume();
    env_.diag = [](std::string_view) {};
  }

  // One hold of `length`: acquire, wait for the first audio as the session does, record until the stop,
  // then the rest of the chunks.
  using Open = std::function<vq::Result<audio::ContinuousRecorder>(const audio::StopFlag&)>;
  Hold hold(const Open& open, std::chrono::milliseconds length) {
    Hold h;
    stop_->store(false);
    runtime::Clock& clock = runtime::real_clock();
    const auto t0 = clock.now();
    auto rec = open(stop_);
    const auto handed = clock.now();
    h.acquire_ms = std::chrono::duration<double, std::milli>(handed - t0).count();
    if (!rec) {
      ADD_FAILURE() << rec.error().message();
      return h;
    }
    h.rate = rec->sample_rate();
    h.warm = rec->warm();
    const auto note = [&](size_t n) {
      h.arrivals.push_back(
          {std::chrono::duration<double, std::milli>(clock.now() - handed).count(), n, rec->level()});
    };
    const auto release = handed + length;
    while (clock.now() < release) {
      if (auto n = rec->drain_one_until(std::min(release, clock.now() + 100ms))) note(*n);
    }
    stop_->store(true);
    if (size_t n = rec->drain()) note(n);
    const std::vector<float> samples = rec->snapshot();
    h.captured = samples.size();
    size_t at = 0;
    for (const Arrival& a : h.arrivals) {
      double sum = 0;
      for (size_t i = at; i < at + a.samples; ++i) sum += std::fabs(samples[i]);
      if (a.samples && sum / static_cast<double>(a.samples) > TONE_LEVEL) h.tone += a.samples;
      at += a.samples;
    }
    return h;
  }

  std::unique_ptr<platform::Platform> platform_;
  audio::AudioEnv env_;
  audio::StopFlag stop_ = std::make_shared<std::atomic<bool>>(false);
  static inline std::string player_pid_file;
};

TEST_F(FirstHoldPulseTest, EveryHoldFromTheFirstOnAFreshConnectionCapturesMostOfItsLength) {
  audio::WarmMic warm(env_, [](std::string_view) {});
  const Open cold = [this](const audio::StopFlag& stop) {
    return audio::ContinuousRecorder::create(env_, stop);
  };
  const Open kept = [&warm](const audio::StopFlag& stop) { return warm.acquire(stop); };
  // The cold start is the first stream on the process's connection, the first warm one builds the kept
  // stream, the later ones only start it again.
  const struct {
    const char* name;
    const Open* open;
    bool warm;
  } holds[] = {{"cold, fresh connection", &cold, false},
               {"warm, stream built", &kept, true},
               {"warm, stream kept", &kept, true},
               {"warm, stream kept again", &kept, true}};
  constexpr auto LENGTH = 300ms;
  for (const auto& c : holds) {
    const Hold h = hold(*c.open, LENGTH);
    std::printf("%s:\n%s", c.name, h.trace().c_str());
    EXPECT_EQ(h.warm, c.warm) << c.name;
    // Start latency of a chunk or two is allowed for, not a third of the hold.
    EXPECT_GE(h.ms_of(h.tone), 200.0) << c.name << "\n" << h.trace();
  }
}

}  // namespace
