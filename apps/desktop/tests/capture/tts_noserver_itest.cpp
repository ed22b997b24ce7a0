// Speech output with no sound server at all: the engine start fails with its line, the speaking state ends,
// and nothing hangs.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio/audio.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "pl_interpret.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "voxquill_native.h"

namespace {

using namespace std::chrono_literals;

TEST(SpeechWithoutServer, EngineStartFailsAndSpeakingEnds) {
  ASSERT_TRUE(platform::install(platform::make_linux_platform()));
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;
  audio::set_interpret_diag_sink_for_tests([&](std::string_view l) {
    std::lock_guard g(mu);
    lines.emplace_back(l);
    cv.notify_all();
  });
  const std::string_view text = "hello there";
  pl_tts_speak(reinterpret_cast<const uint8_t*>(text.data()), int32_t(text.size()));
  std::unique_lock l(mu);
  const auto failed = [&] {
    return std::any_of(lines.begin(), lines.end(), [](const std::string& s) {
      return s.starts_with("tts engine-start FAILED no sound server");
    });
  };
  ASSERT_TRUE(cv.wait_for(l, 15s, failed)) << (lines.empty() ? "" : lines.back());
  // The idle check 0.4 s later ends the speaking state (the microphone is no longer muted).
  EXPECT_TRUE(cv.wait_for(l, 3s, [] { return !audio::INGEST_MUTE.load(); }));
  l.unlock();
  pl_tts_stop();
  audio::set_interpret_diag_sink_for_tests(nullptr);
  // The stop has run before the process (and its platform) goes.
  native::drain_shared_for_tests();
}

}  // namespace
