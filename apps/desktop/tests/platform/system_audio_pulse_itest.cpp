// System audio on a real PulseAudio server: another process's player is heard, also when it joins while the
// capture runs, and what this process plays itself is not.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "base/runtime/clock.hpp"
#include "platform/linux/linux_platform.hpp"
#include "systap.hpp"

namespace {

std::mutex got_mutex;
std::vector<float> got;

void collect(const float* s, int32_t n, int32_t rate) {
  if (rate != 16000) return;
  std::lock_guard g(got_mutex);
  got.insert(got.end(), s, s + n);
}

// Power of one frequency in the 16 kHz samples (Goertzel).
double power_at(const std::vector<float>& x, double hz) {
  const double w = 2 * std::numbers::pi * hz / 16000.0, k = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (float v : x) {
    const double s = v + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / static_cast<double>(x.size());
}

TEST(SystemAudioPulse, AnotherPlayerJoiningMidCaptureIsHeardAndOurOwnToneIsNot) {
  const auto dir = std::filesystem::temp_directory_path() / ("vq-systap-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto other = dir / "other.wav", own = dir / "own.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 48000 -c 2 -b 16 '" + other.string() + "' synth 4 sine 440 vol 0.5").c_str()),
      0);
  ASSERT_EQ(
      std::system(("sox -n -r 48000 -c 2 -b 16 '" + own.string() + "' synth 4 square 3000 vol 0.9").c_str()),
      0);

  auto linux = platform::make_linux_platform();
  native::SysTap tap(linux->system_audio(), runtime::real_clock(), collect);
  ASSERT_TRUE(tap.start());  // nothing plays yet
  linux->sound_player().play_file(own);
  ASSERT_EQ(std::system(("paplay '" + other.string() + "' &").c_str()), 0);

  // A real server must answer: wait (bounded) for 1.5 s of the other player's audio.
  std::vector<float> heard;
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard g(got_mutex);
      heard = got;
    }
    size_t loud = 0;
    for (float v : heard) loud += std::fabs(v) > 0.1f;
    if (loud > 12000) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  tap.stop();
  ASSERT_GT(heard.size(), 12000u);
  const double sine = power_at(heard, 440), square = power_at(heard, 3000);
  EXPECT_GT(sine, 1e-3);
  EXPECT_LT(square, sine / 1000) << "our own tone was captured";
  std::filesystem::remove_all(dir);
}

}  // namespace
