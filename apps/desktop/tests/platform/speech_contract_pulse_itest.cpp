// The speech-output contract on the Linux backend: espeak-ng and the private sound server of
// support/with_pulseaudio.sh (the default sink is the null sink `speakers`); and the Linux player's own
// write path.
#include <cstring>

#include "contracts/speech_contract.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/linux_speech.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SpeechContract, Linux, [] {
  SpeechSubject s;
  s.platform = platform::make_linux_platform();
  return s;
});

}  // namespace
}  // namespace contracts

namespace {

// The Linux player processes scheduled buffers only as far as each write reaches: every byte still reaches
// the server, and each utterance completes once its own last byte has been played, in order.
TEST(LinuxSpeechPlayer, WritesEveryScheduledByteAndCompletesUtterancesInOrder) {
  std::atomic<size_t> written{0};
  auto player = platform::make_linux_speech_player(nullptr, [&](size_t n) { written += n; });
  const platform::PcmFormat fmt{22050, 1, platform::SampleType::Int16};
  player->connect(fmt);
  auto started = player->start();
  ASSERT_TRUE(started) << started.error().message();
  // Three utterances of 0.3, 0.6 and 0.9 s in buffers of 1,323 frames (60 ms), a loud tone the limiter
  // has to hold.
  std::mutex mu;
  std::vector<int> done;
  std::vector<std::chrono::steady_clock::duration> when;
  size_t bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int u = 1; u <= 3; ++u) {
    std::vector<platform::PcmBuffer> buffers;
    for (int b = 0; b < 5 * u; ++b) {
      platform::PcmBuffer pcm{fmt, 1323, std::vector<uint8_t>(1323 * 2)};
      for (size_t i = 0; i < 1323; ++i) {
        const auto v = static_cast<int16_t>(i % 50 < 25 ? 20000 : -20000);
        std::memcpy(pcm.bytes.data() + 2 * i, &v, 2);
      }
      bytes += pcm.bytes.size();
      buffers.push_back(std::move(pcm));
    }
    player->schedule(std::move(buffers), [&, u] {
      std::lock_guard g(mu);
      done.push_back(u);
      when.push_back(std::chrono::steady_clock::now() - t0);
    });
  }
  player->play();
  // A real server plays 1.8 s: wait for it, bounded.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      std::lock_guard g(mu);
      if (done.size() == 3 || std::chrono::steady_clock::now() > until) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::lock_guard g(mu);
  EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(written.load(), bytes);
  // Not before its audio can have been played: 0.3, 0.9 and 1.8 s after the start.
  for (size_t i = 0; i < when.size(); ++i) {
    const double played = 0.3 * static_cast<double>((i + 1) * (i + 2) / 2);
    EXPECT_GT(std::chrono::duration<double>(when[i]).count(), played - 0.05) << i;
  }
  player->stop();
}

}  // namespace
