// The espeak-ng synthesizer of the Linux platform, rendering real speech (no sound server needed). One
// synthesizer for the whole test program: the library has one global state per process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/linux/linux_speech.hpp"

namespace {

// How many frames a text renders to.
uint64_t frames_of(platform::Synthesizer& synth, std::string text) {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t frames = 0;
  bool ended = false;
  synth.write(platform::Utterance{std::move(text), "en-us", 1.0}, [&](const platform::SpeechBuffer& b) {
    std::lock_guard lock(mu);
    if (b.frames == 0) {
      ended = true;
      cv.notify_all();
      return;
    }
    frames += b.frames;
  });
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ended; }));
  return frames;
}

TEST(LinuxSynthesizer, AControlCharacterInTheTextCutsNothingOfIt) {
  auto synth = platform::make_linux_synthesizer();
  const std::string plain = "one two three four five six seven eight";
  const uint64_t whole = frames_of(*synth, plain);
  ASSERT_GT(whole, 0u);
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"a NUL byte", std::string("one two three\0 four five six seven eight", 40)},
      {"an escape and a bell", "one two three\x1b four\a five six seven eight"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t frames = frames_of(*synth, c.text);
    EXPECT_GT(double(frames), 0.9 * double(whole)) << frames << " of " << whole;
  }
}

}  // namespace
