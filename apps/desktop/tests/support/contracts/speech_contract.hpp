// The contract of the speech-output roles (synthesizer, speech player, output volume), for every backend.
// The subject owns a platform; `render` makes the synthesizer deliver the latest request (the Linux
// backend does so by itself), `release` lets the player finish what is scheduled (a real server plays it).
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "contracts/contract.hpp"
#include "platform/platform.hpp"

namespace contracts {

struct SpeechSubject {
  std::shared_ptr<platform::Platform> platform;
  std::function<void()> render;
  std::function<void()> release;
};

class SpeechContract : public Contract<SpeechSubject> {
 protected:
  // Waits, for a bounded real time, until `pred` holds (the sim answers at once, a server within seconds).
  template <class Pred>
  bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      if (subject().release) subject().release();
      std::this_thread::yield();
    }
    return true;
  }

  // One rendered utterance: its PCM buffers and how many end markers came.
  struct Rendered {
    std::mutex mu;
    std::vector<platform::PcmBuffer> buffers;
    std::atomic<int> ends{0};
  };
  std::shared_ptr<Rendered> synthesize(const std::string& text) {
    auto r = std::make_shared<Rendered>();
    subject().platform->synthesizer().write(
        platform::Utterance{text, std::nullopt, 1.0}, [r](const platform::SpeechBuffer& b) {
          if (!b.pcm) return;
          if (b.frames == 0) {
            ++r->ends;
            return;
          }
          std::lock_guard g(r->mu);
          r->buffers.push_back(platform::PcmBuffer{b.format, b.frames, {b.bytes.begin(), b.bytes.end()}});
        });
    if (subject().render) subject().render();
    return r;
  }
};

TEST_P(SpeechContract, OutputVolumeReadsBackWhatWasSetAboveFullScaleToo) {
  auto& v = subject().platform->output_volume();
  const auto dev = v.default_device();
  ASSERT_TRUE(dev);
  for (float want : {0.3f, 1.2f, 0.0f, 0.5f}) {
    auto set = v.set_volume(*dev, want);
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_NEAR(v.volume(*dev).value_or(-1.0f), want, 0.005f) << want;
  }
  EXPECT_FALSE(v.set_volume(*dev, std::nanf("")));
  ASSERT_TRUE(v.set_volume(*dev, -1.0f));
  EXPECT_NEAR(v.volume(*dev).value_or(-1.0f), 0.0f, 0.005f);
  EXPECT_TRUE(v.set_volume(*dev, 0.5f));
}

TEST_P(SpeechContract, RenderedSpeechPlaysBackAndAStoppedPlayerNeverCompletes) {
  auto r = synthesize("Hello there.");
  ASSERT_TRUE(eventually([&] { return r->ends.load() == 1; }));
  std::vector<platform::PcmBuffer> buffers;
  {
    std::lock_guard g(r->mu);
    buffers = r->buffers;
  }
  ASSERT_FALSE(buffers.empty());
  auto& p = subject().platform->speech_player();
  p.connect(buffers.front().format);
  auto started = p.start();
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_TRUE(p.running());
  std::atomic<int> done{0};
  p.schedule(buffers, [&] { ++done; });
  p.play();
  EXPECT_TRUE(eventually([&] { return done.load() == 1; }));

  std::atomic<int> dropped{0};
  p.schedule(buffers, [&] { ++dropped; });
  p.play();
  p.stop_player();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    if (subject().release) subject().release();
    std::this_thread::yield();
  }
  EXPECT_EQ(dropped.load(), 0);
  p.stop();
  EXPECT_FALSE(p.running());
}

}  // namespace contracts
