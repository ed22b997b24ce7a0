// The shared PulseAudio connection after the server went away: the next use connects again, and streams of
// the old connection have failed (support/with_pulseaudio.sh starts the first server; the test starts the
// second one from the same configuration).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/linux/linux_audio.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"
#include "test_support.hpp"

namespace {

bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(PulseConnection, ReconnectsAfterTheServerWentAway) {
  platform::pulse::Connection conn("VoxQuill test", std::chrono::milliseconds(2000));
  auto input = platform::make_linux_audio_input(&conn);
  const auto dev = input->default_device();
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->name, "mic_feed.monitor");
  const uint64_t first = conn.generation();
  EXPECT_EQ(first, 1u);

  auto config = input->default_config(*dev);
  ASSERT_TRUE(config);
  std::atomic<int> errors{0};
  platform::InputCallbacks cb;
  cb.data = [](const platform::InputData&) {};
  cb.error = [&](std::string_view) { errors.fetch_add(1); };
  auto stream = input->build_stream(*dev, *config, std::move(cb));
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE((*stream)->play());

  ASSERT_EQ(testing_support::shell_status("pactl exit"), 0);
  EXPECT_TRUE(eventually([&] { return errors.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return !input->default_device(); }));
  EXPECT_FALSE((*stream)->play());

  const char* run = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(run, nullptr);
  ASSERT_EQ(testing_support::shell_status(testing_support::pulse_restart_command(run, "pulse2.log")), 0);
  EXPECT_TRUE(eventually([&] { return input->default_device().has_value(); }));
  EXPECT_GT(conn.generation(), first);
  stream->reset();
  auto again = input->build_stream(
      *input->default_device(), *config,
      platform::InputCallbacks{[](const platform::InputData&) {}, [](std::string_view) {}});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE((*again)->play());
}

}  // namespace
