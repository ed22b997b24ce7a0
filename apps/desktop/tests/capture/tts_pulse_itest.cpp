// Speech output through the bridge on a real sound server (support/with_pulseaudio.sh): espeak-ng renders,
// our playback stream plays into `speakers`, whose volume is lowered while it speaks and restored after;
// the microphone is muted meanwhile; a volume the user sets during speech is left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/runtime/clock.hpp"
#include "capture/audio/audio.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "capture/audio/sys_recorder_testing.hpp"
#include "pl_interpret.hpp"
#include "pl_interpret_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/linux_speech.hpp"
#include "test_support.hpp"
#include "voxquill_native.h"

namespace {

using namespace std::chrono_literals;

struct Lines {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> all;
  size_t count(std::string_view prefix) {
    std::lock_guard g(mu);
    return std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  }
  // Waits (for the real server) until `pred` holds, at most `limit`; woken by every line and every 20 ms.
  template <class Pred>
  bool wait(Pred pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (pred()) return true;  // without the lock: `pred` may count lines
      if (std::chrono::steady_clock::now() >= end) return false;
      std::unique_lock l(mu);
      cv.wait_for(l, 20ms);
    }
  }
};

class SpeechOnPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!platform::current()) {
      ASSERT_TRUE(platform::install(platform::make_linux_platform()));
    }
  }

  void SetUp() override {
    audio::set_interpret_diag_sink_for_tests([this](std::string_view l) {
      std::lock_guard g(lines.mu);
      lines.all.emplace_back(l);
      lines.cv.notify_all();
    });
    ASSERT_EQ(std::system("pactl set-sink-volume speakers 50%"), 0);
    auto& v = platform::current()->output_volume();
    device = v.default_device().value_or(0);
  }
  void TearDown() override {
    pl_tts_stop();
    audio::set_interpret_diag_sink_for_tests(nullptr);
    // The stop has run before the process (and its platform) goes.
    native::drain_shared_for_tests();
  }

  float sink_volume() { return platform::current()->output_volume().volume(device).value_or(-1.0f); }
  bool volume_near(float v) { return std::fabs(sink_volume() - v) < 0.005f; }
  bool muted() { return audio::INGEST_MUTE.load(); }
  void speak(std::string_view s) {
    pl_tts_speak(reinterpret_cast<const uint8_t*>(s.data()), int32_t(s.size()));
  }

  Lines lines;
  uint32_t device = 0;
};

TEST_F(SpeechOnPulse, EnglishAndChineseAreHeardWithTheOutputLoweredMeanwhile) {
  const std::string raw = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/speech.raw";
  const std::string pid = testing_support::shell_output(
      "parec --device=speakers.monitor --format=s16le --rate=16000 --channels=1 "
      "--raw --latency-msec=20 >" +
      raw + " 2>/dev/null & echo $!");
  ASSERT_FALSE(pid.empty());
  size_t played = 0;
  for (std::string_view sentence : {"Hello, this is the speech output of the dictation assistant.",
                                    "今天天气很好，我们一起去公园散步吧。"}) {
    SCOPED_TRACE(std::string(sentence));
    speak(sentence);
    ASSERT_TRUE(lines.wait([&] { return muted(); }, 5s));
    EXPECT_TRUE(lines.wait([&] { return volume_near(0.225f); }, 3s)) << sink_volume();
    ASSERT_TRUE(lines.wait([&] { return lines.count("tts played pending=0 queued=0") > played; }, 20s));
    ++played;
    // Still speaking right after the last utterance; idle 0.4 s later.
    ASSERT_TRUE(lines.wait([&] { return !muted(); }, 3s));
    EXPECT_TRUE(lines.wait([&] { return volume_near(0.5f); }, 3s)) << sink_volume();
  }
  EXPECT_EQ(lines.count("tts speak "), 2u);
  EXPECT_EQ(lines.count("tts engine-start FAILED"), 0u);
  EXPECT_EQ(std::system(("kill " + pid).c_str()), 0);

  // Speech energy reached the speakers (through their lowered volume, a cubic 0.225, about -39 dB; a null
  // sink's silence is exactly zero).
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t n = bytes.size() / 2;
  ASSERT_GT(n, 16000u);
  double loud = 0;
  for (size_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, bytes.data() + 2 * i, 2);
    if (std::abs(s) > 30) ++loud;
  }
  EXPECT_GT(loud / static_cast<double>(n), 0.05) << "samples above 30: " << loud << " of " << n;
}

TEST_F(SpeechOnPulse, AVolumeSetDuringSpeechStays) {
  speak("This sentence is long enough for the listener to reach for the volume control while it plays.");
  ASSERT_TRUE(lines.wait([&] { return volume_near(0.225f); }, 5s)) << sink_volume();
  ASSERT_EQ(std::system("pactl set-sink-volume speakers 60%"), 0);
  ASSERT_TRUE(lines.wait([&] { return lines.count("tts played pending=0 queued=0") > 0; }, 20s));
  ASSERT_TRUE(lines.wait([&] { return !muted(); }, 3s));
  EXPECT_TRUE(lines.wait([&] { return lines.count("tts duck-disabled (user adjusted volume)") == 1; }, 1s));
  EXPECT_TRUE(volume_near(0.6f)) << sink_volume();
}

// The platform's synthesizer, counting the frames it renders for us; `set_on_buffer`'s function hears each
// buffer first, on the synthesizer's thread.
class CountingSynthesizer final : public platform::Synthesizer {
 public:
  explicit CountingSynthesizer(platform::Synthesizer& real) : real_(real) {}
  std::optional<std::string> voice_for(std::string_view tag) override { return real_.voice_for(tag); }
  void cancel() override { real_.cancel(); }
  std::atomic<uint64_t> frames{0};
  std::atomic<int> writes{0};
  std::atomic<int> ends{0};
  // Set from the test's thread while the synthesizer's thread may be calling it: both under one lock, so a
  // reset waits for a call under way.
  void set_on_buffer(std::function<void(const platform::SpeechBuffer&)> f) {
    std::lock_guard lock(on_buffer_mu_);
    on_buffer_ = std::move(f);
  }

 protected:
  void do_write(platform::Utterance u, platform::SpeechBufferSink sink) override {
    ++writes;
    real_.write(std::move(u), [this, sink](const platform::SpeechBuffer& b) {
      {
        std::lock_guard lock(on_buffer_mu_);
        if (on_buffer_) on_buffer_(b);
      }
      frames += b.frames;
      sink(b);
      if (b.frames == 0) ++ends;  // last: once the end is counted, the fixture may go
    });
  }

 private:
  platform::Synthesizer& real_;
  std::mutex on_buffer_mu_;
  std::function<void(const platform::SpeechBuffer&)> on_buffer_;
};

// Our own speech output over the real roles, a counting synthesizer and a player whose stream writes are
// seen: how much had been synthesized when the first sound went out.
class LongSpeechOnPulse : public SpeechOnPulse {
 protected:
  void SetUp() override {
    SpeechOnPulse::SetUp();
    auto* p = platform::current();
    player = platform::make_linux_speech_player(nullptr, [this](size_t) {
      if (!wrote.exchange(true)) at_first_write = synth.frames.load();
    });
    tts = std::make_unique<native::PlInterpret>(
        native::InterpretRoles{synth, *player, p->output_volume(), p->language_recognizer()},
        runtime::real_clock(),
        native::InterpretSinks{[this](std::string_view l) {
                                 std::lock_guard g(lines.mu);
                                 lines.all.emplace_back(l);
                                 lines.cv.notify_all();
                               },
                               {}});
  }
  void TearDown() override {
    synth.set_on_buffer(nullptr);
    tts->stop();
    tts.reset();
    // The process's synthesizer outlives this fixture: what it still renders for us ends before we go.
    platform::current()->synthesizer().cancel();
    EXPECT_TRUE(lines.wait([&] { return synth.ends.load() == synth.writes.load(); }, 10s))
        << synth.ends.load() << " of " << synth.writes.load() << " utterances ended";
    SpeechOnPulse::TearDown();
  }
  // The frames one text renders to on its own (through the same synthesizer).
  uint64_t frames_alone(const std::string& text) {
    const uint64_t before = synth.frames.load();
    const int ends = synth.ends.load();
    synth.write(platform::Utterance{text, "en-us", 1.08}, [](const platform::SpeechBuffer&) {});
    EXPECT_TRUE(lines.wait([&] { return synth.ends.load() > ends; }, 10s));
    return synth.frames.load() - before;
  }

  CountingSynthesizer synth{platform::current()->synthesizer()};
  std::unique_ptr<platform::SpeechPlayer> player;
  std::atomic<bool> wrote{false};
  std::atomic<uint64_t> at_first_write{0};
  std::unique_ptr<native::PlInterpret> tts;
};

TEST_F(LongSpeechOnPulse, ALongTextIsHeardAfterItsFirstSentenceIsSynthesized) {
  const std::string sentence = "This sentence is one of many in a long text that is read out loud. ";
  const uint64_t one = frames_alone(sentence);
  ASSERT_GT(one, 0u);
  std::string text;
  for (int i = 0; i < 40; ++i) text += sentence;
  tts->speak(text);
  ASSERT_TRUE(lines.wait([&] { return wrote.load(); }, 20s));
  // Until the first sentence has played, at most two are rendered (one playing, the next one waiting).
  EXPECT_LE(double(at_first_write.load()), 2.02 * double(one)) << "one sentence renders to " << one;
}

TEST_F(LongSpeechOnPulse, AStopDuringSynthesisEndsItAndTheNextTextIsHeard) {
  std::string sentence;
  for (int i = 0; i < 20; ++i) sentence += "word ";  // one piece, no sentence end
  const uint64_t whole = frames_alone(sentence);
  const uint64_t before = synth.frames.load();
  // The stop lands while the synthesizer is at its first buffer: the buffer waits until the stop has run.
  std::atomic<bool> stopped{false};
  synth.set_on_buffer([&](const platform::SpeechBuffer& b) {
    if (b.frames == 0 || stopped.exchange(true)) return;
    tts->stop();
    auto ran = std::make_shared<std::promise<void>>();
    auto f = ran->get_future();
    tts->queue().post([ran] { ran->set_value(); });
    f.wait_for(5s);
  });
  const int ends = synth.ends.load();
  tts->speak(sentence);
  ASSERT_TRUE(lines.wait([&] { return synth.ends.load() > ends; }, 10s));
  const uint64_t rendered = synth.frames.load() - before;
  // The buffer that saw the stop and at most the one under way (the library's buffers hold about 60 ms).
  EXPECT_LT(rendered * 5, whole) << rendered << " of " << whole;
  synth.set_on_buffer(nullptr);
  tts->speak("Next.");
  EXPECT_TRUE(lines.wait([&] { return lines.count("tts played pending=0 queued=0") == 1; }, 10s));
  EXPECT_EQ(lines.count("tts speak "), 2u);
}

}  // namespace
