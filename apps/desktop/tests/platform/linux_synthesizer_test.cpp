// The espeak-ng synthesizer of the Linux platform, rendering real speech (no sound server needed). One
// synthesizer for the whole test program: the library has one global state per process.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "platform/linux/linux_speech.hpp"

namespace {

// The program's one synthesizer, never torn down (a second one's teardown would never end).
platform::Synthesizer& shared_synth() {
  static platform::Synthesizer* s = platform::make_linux_synthesizer().release();
  return *s;
}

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
  auto* synth = &shared_synth();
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

// A cancel stops the utterance rendering at its next buffer and ends the ones waiting without a frame; an
// utterance asked for after the cancel renders whole.
TEST(LinuxSynthesizer, ACancelEndsTheRenderingAndTheWaitingUtterances) {
  auto* synth = &shared_synth();
  std::string longer;
  for (int i = 0; i < 12; ++i) longer += "This sentence keeps the synthesizer busy for a good while longer. ";
  const uint64_t whole = frames_of(*synth, longer);

  struct Seen {
    uint64_t frames = 0;
    uint64_t buffers = 0;
    int ends = 0;
  };
  std::mutex mu;
  std::condition_variable cv;
  Seen first, waiting;
  bool both_asked = false;
  const auto sink = [&](Seen& seen, bool cancel_on_first) {
    return [&, cancel_on_first](const platform::SpeechBuffer& b) {
      std::unique_lock lock(mu);
      if (b.frames == 0) {
        ++seen.ends;
        cv.notify_all();
        return;
      }
      seen.frames += b.frames;
      if (++seen.buffers == 1 && cancel_on_first) {
        // The cancel comes once the second utterance waits behind this one.
        EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return both_asked; }));
        synth->cancel();
      }
    };
  };
  synth->write(platform::Utterance{longer, "en-us", 1.0}, sink(first, true));
  synth->write(platform::Utterance{longer, "en-us", 1.0}, sink(waiting, false));
  {
    std::lock_guard lock(mu);
    both_asked = true;
  }
  cv.notify_all();
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return first.ends + waiting.ends == 2; }));
  }
  EXPECT_EQ(first.ends, 1);
  EXPECT_EQ(waiting.ends, 1);
  // The buffer that cancelled, and at most the one the library had under way.
  EXPECT_LE(first.buffers, 2u);
  EXPECT_LT(first.frames * 20, whole) << first.frames << " of " << whole;
  EXPECT_EQ(waiting.frames, 0u);
  // The library is ready for the next one, which renders whole (within a pause's length of the first).
  EXPECT_NEAR(double(frames_of(*synth, longer)), double(whole), 0.01 * double(whole));
}
