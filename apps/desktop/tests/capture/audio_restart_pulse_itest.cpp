// The audio roles while the sound server dies and comes back, on the test's own PulseAudio
// (support/with_pulseaudio.sh starts it; each round kills it with SIGKILL and starts it again from the same
// configuration). The roles share one connection, as in the application: when one of them reconnects, the
// connection replaces the context that failed, and nothing of the old one may be used afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "mpris_player.hpp"
#include "platform/linux/linux_audio.hpp"
#include "platform/linux/linux_speech.hpp"
#include "platform/linux/linux_system_audio.hpp"
#include "platform/linux/pulse/pulse_connection.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int ROUNDS = 20;

// The server and the roles must answer for real: waits are the shared bounded poll, 10 s at most.
bool eventually(const std::function<bool()>& pred) { return testing_support::eventually(pred, 10s); }

std::string runtime_dir() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  return run ? run : "";
}

// Kills the server outright (no goodbye to its clients) and starts a new one once the old is gone.
void restart_server() {
  ASSERT_TRUE(testing_support::kill_pulse_server(runtime_dir()));
  ASSERT_EQ(std::system(testing_support::pulse_restart_command(runtime_dir(), "pulse-restarted.log").c_str()),
            0);
}

class AudioAcrossRestarts : public ::testing::Test {
 protected:
  // Another role of the same connection asks for the server again: the connection reconnects, and the
  // context that failed is released.
  void reconnect_through_another_role() {
    ASSERT_TRUE(eventually([&] { return input_->default_device().has_value(); }));
    EXPECT_GT(conn_.generation(), generation_);
    generation_ = conn_.generation();
  }

  platform::pulse::Connection conn_{"VoxQuill test", 2000ms};
  std::unique_ptr<platform::AudioInput> input_ = platform::make_linux_audio_input(&conn_);
  uint64_t generation_ = 0;
};

TEST_F(AudioAcrossRestarts, ASystemAudioCaptureEndsWithItsServerAndNeverTouchesTheOldConnection) {
  auto system = platform::make_linux_system_audio(&conn_);
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> stopped{0};
    std::atomic<bool> started{false};
    std::unique_ptr<platform::SystemAudioCapture> capture;
    std::mutex mu;
    platform::SystemAudioCallbacks cb;
    cb.samples = [](std::span<const float>) {};
    cb.stopped = [&](std::string_view) { stopped.fetch_add(1); };
    system->start(std::move(cb), [&](vq::Result<std::unique_ptr<platform::SystemAudioCapture>> r) {
      std::lock_guard lock(mu);
      if (r) capture = std::move(*r);
      started = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    {
      std::lock_guard lock(mu);
      ASSERT_NE(capture, nullptr);
    }
    generation_ = conn_.generation();

    restart_server();
    reconnect_through_another_role();
    // Nothing else plays, so no stream of the capture reports the end: its listing timer must, and it
    // keeps ticking on meanwhile while the other role's new context is in use.
    EXPECT_TRUE(eventually([&] { return stopped.load() == 1; }));
    std::lock_guard lock(mu);
    capture.reset();
    EXPECT_EQ(stopped.load(), 1);
  }
}

// A server started again has nothing recording its monitors: a sink then renders as far ahead as its
// players let it (two seconds for a plain player), and a capture's stream for a new player hears only what
// is rendered after it joined. The capture keeps the sink close to real time, so a player that starts
// while it runs is heard from its first moments: here at least a second of a two-second tone.
TEST_F(AudioAcrossRestarts, ACaptureOnAServerThatCameBackHearsANewPlayerFromItsStart) {
  testing_support::TempDir dir;
  const auto tone = dir / "tone.wav";
  ASSERT_EQ(
      std::system(("sox -n -r 48000 -c 1 -b 16 '" + tone.string() + "' synth 2 sine 440 vol 0.5").c_str()),
      0);
  restart_server();
  reconnect_through_another_role();
  auto system = platform::make_linux_system_audio(&conn_);
  std::atomic<size_t> loud{0};
  std::unique_ptr<platform::SystemAudioCapture> capture;
  std::atomic<bool> started{false};
  std::mutex mu;
  platform::SystemAudioCallbacks cb;
  cb.samples = [&loud](std::span<const float> block) {
    size_t n = 0;
    for (float v : block) n += std::fabs(v) > 0.05f;
    loud.fetch_add(n);
  };
  cb.stopped = [](std::string_view) {};
  system->start(std::move(cb), [&](vq::Result<std::unique_ptr<platform::SystemAudioCapture>> r) {
    std::lock_guard lock(mu);
    if (r) capture = std::move(*r);
    started = true;
  });
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  {
    std::lock_guard lock(mu);
    ASSERT_NE(capture, nullptr);
  }
  ASSERT_EQ(std::system(("paplay --device=speakers '" + tone.string() + "'").c_str()), 0);
  // Above a twentieth of full scale, a second of the tone is some 15 000 samples at 16 kHz.
  EXPECT_TRUE(eventually([&] { return loud.load() >= 15000; })) << loud.load() << " loud samples";
  std::lock_guard lock(mu);
  capture.reset();
}

TEST_F(AudioAcrossRestarts, SpeechCutOffByADyingServerLeavesAPlayerThatSpeaksOnTheNextOne) {
  auto player = platform::make_linux_speech_player(&conn_);
  const platform::PcmFormat format{22050, 1, platform::SampleType::Int16};
  const auto buffer = [&](uint32_t frames) {
    platform::PcmBuffer b;
    b.format = format;
    b.frames = frames;
    b.bytes.assign(size_t(frames) * format.bytes_per_frame(), 0);
    return b;
  };
  player->connect(format);
  ASSERT_TRUE(player->start());
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    generation_ = conn_.generation();
    // Mid-utterance: ten seconds scheduled, its completion still owed when the server dies.
    std::vector<platform::PcmBuffer> long_one;
    long_one.push_back(buffer(format.sample_rate * 10));
    player->schedule(std::move(long_one), [] {});
    player->play();
    restart_server();
    reconnect_through_another_role();
    EXPECT_FALSE(player->running());

    // The next utterance plays to its end on the new server while the poll of the old one would tick.
    player->stop();
    ASSERT_TRUE(player->start());
    std::atomic<bool> played{false};
    std::vector<platform::PcmBuffer> short_one;
    short_one.push_back(buffer(format.sample_rate / 10));
    player->schedule(std::move(short_one), [&] { played = true; });
    player->play();
    EXPECT_TRUE(eventually([&] { return played.load(); }));
  }
  player->stop();
}

}  // namespace
