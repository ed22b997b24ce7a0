// The microphone pipeline, the warm microphone, the input-gain guard and the cue player against a real
// PulseAudio server (support/with_pulseaudio.sh): speech made at test time is played into the virtual
// microphone and must arrive intact.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <thread>

#include "base/audio_format/wav.hpp"
#include "base/runtime/serial_queue.hpp"
#include "capture/audio/warm_mic.hpp"
#include "capture/sounds/sounds.hpp"
#include "capture/sounds/sounds_testing.hpp"
#include "mini_pack.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_access_testing.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform_testing.hpp"
#include "test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<int16_t> to_16k(const audio_format::Wav& wav) {
  std::vector<float> f(wav.samples.size());
  for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<float>(wav.samples[i]) / 32767.0f;
  return audio::resample_to_16k_and_pcm16(std::move(f), wav.sample_rate);
}

audio_format::Wav read_wav(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto wav = audio_format::decode_wav(bytes);
  EXPECT_TRUE(wav) << p;
  return wav ? std::move(*wav) : audio_format::Wav{};
}

size_t onset(const std::vector<int16_t>& s) {
  int peak = 0;
  for (int16_t x : s) peak = std::max(peak, std::abs(static_cast<int>(x)));
  for (size_t i = 0; i < s.size(); ++i) {
    if (std::abs(static_cast<int>(s[i])) * 10 > peak) return i;
  }
  return 0;
}

double rms(const int16_t* s, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(n));
}

struct Match {
  double correlation = 0;
  double rms_db = 99;
};

// The best normalised correlation of `ref` against `got` around their onsets, and the RMS difference there.
Match compare(const std::vector<int16_t>& got, const std::vector<int16_t>& ref) {
  Match best;
  if (got.size() < ref.size() || ref.empty()) return best;
  const long centre = static_cast<long>(onset(got)) - static_cast<long>(onset(ref));
  const double ref_energy = rms(ref.data(), ref.size()) * std::sqrt(static_cast<double>(ref.size()));
  for (long lag = centre - 800; lag <= centre + 800; ++lag) {
    if (lag < 0 || static_cast<size_t>(lag) + ref.size() > got.size()) continue;
    const int16_t* g = got.data() + lag;
    double dot = 0;
    for (size_t i = 0; i < ref.size(); ++i) dot += static_cast<double>(g[i]) * ref[i];
    const double got_rms = rms(g, ref.size());
    const double c = dot / (ref_energy * got_rms * std::sqrt(static_cast<double>(ref.size())));
    if (c > best.correlation) {
      best.correlation = c;
      best.rms_db = 20.0 * std::log10(got_rms / rms(ref.data(), ref.size()));
    }
  }
  return best;
}

class PulseAudioTest : public ::testing::Test {
 protected:
  PulseAudioTest() : platform_(platform::make_linux_platform()) {
    env.clock = &runtime::real_clock();
    env.input = &platform_->audio_input();
    env.volume = &platform_->input_volume();
    env.diag = [this](std::string_view l) { record(diag_, l); };
  }

  void record(std::vector<std::string>& into, std::string_view l) {
    std::lock_guard lock(mu_);
    into.emplace_back(l);
  }
  std::vector<std::string> lines(const std::vector<std::string>& of) {
    std::lock_guard lock(mu_);
    return of;
  }
  bool has_line(const std::vector<std::string>& of, std::string_view prefix) {
    for (const auto& l : lines(of)) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // espeak-ng speech converted by sox to 48 kHz 16-bit mono.
  fs::path make_speech() {
    const fs::path out = scratch_ / "speech48.wav";
    EXPECT_TRUE(testing_support::speak_into_wav("the quick brown fox jumps over the lazy dog", out));
    return out;
  }

  // Waits for fresh audio, plays `file` into `sink` and gathers the recording until the player is done
  // and a little more.
  std::vector<float> record_playback(audio::ContinuousRecorder& rec, const fs::path& file,
                                     const std::string& sink) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!rec.fresh_audio() && !rec.dead() && std::chrono::steady_clock::now() < until) {
      (void)rec.drain_one_until(runtime::real_clock().now() + 50ms);
    }
    EXPECT_TRUE(rec.fresh_audio());
    auto player = std::async(std::launch::async, [&] {
      return testing_support::shell_status("paplay --device=" + sink + " '" + file.string() + "'");
    });
    while (player.wait_for(0ms) != std::future_status::ready)
      (void)rec.drain_one_until(runtime::real_clock().now() + 20ms);
    EXPECT_EQ(player.get(), 0);
    const auto tail = std::chrono::steady_clock::now() + 400ms;
    while (std::chrono::steady_clock::now() < tail)
      (void)rec.drain_one_until(runtime::real_clock().now() + 20ms);
    rec.drain();
    return rec.snapshot();
  }

  void expect_intact(const std::vector<float>& got, uint32_t rate, const fs::path& file) {
    const auto pcm = audio::resample_to_16k_and_pcm16(got, rate);
    const auto ref = to_16k(read_wav(file));
    const Match m = compare(pcm, ref);
    std::printf("correlation %.4f, RMS difference %.3f dB\n", m.correlation, m.rms_db);
    EXPECT_GE(m.correlation, 0.95);
    EXPECT_LE(std::fabs(m.rms_db), 1.0);
  }

  std::unique_ptr<platform::Platform> platform_;
  audio::AudioEnv env;
  std::mutex mu_;
  std::vector<std::string> diag_, dbg_;
  lexicon_testing::ScratchDir scratch_;
  audio::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PulseAudioTest, SpeechFedToTheVirtualMicArrivesIntactThroughAcquire) {
  const fs::path speech = make_speech();
  audio::WarmMic warm(env, [this](std::string_view l) { record(dbg_, l); });
  auto rec = warm.acquire(stop);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_TRUE(rec->warm());
  EXPECT_EQ(rec->sample_rate(), 48000u);
  expect_intact(record_playback(*rec, speech, "mic_feed"), rec->sample_rate(), speech);
  EXPECT_EQ(lines(dbg_).at(0), "WARM start rebuild=true cur=mic_feed.monitor held=none");
}

TEST_F(PulseAudioTest, ANewDefaultSourceIsRebuiltOnTheFloatPathAndItsRemovalKillsTheStream) {
  const fs::path speech = make_speech();
  audio::WarmMic warm(env, [this](std::string_view l) { record(dbg_, l); });
  {
    auto first = warm.acquire(stop);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->warm());
  }
  ASSERT_EQ(testing_support::shell_status("pactl set-default-source mic_float.monitor"), 0);
  // The backend keeps the default it read until the server's change event reaches its connection, which
  // may come a little after pactl has returned on a busy machine.
  const auto seen_by = std::chrono::steady_clock::now() + 5s;
  while (env.input->default_device().value_or(platform::InputDevice{}).name != "mic_float.monitor" &&
         std::chrono::steady_clock::now() < seen_by) {
    std::this_thread::yield();
  }
  ASSERT_EQ(env.input->default_device().value_or(platform::InputDevice{}).name, "mic_float.monitor");
  auto config = env.input->default_config(*env.input->default_device());
  ASSERT_TRUE(config);
  EXPECT_EQ(config->format, platform::SampleFormat::F32);
  EXPECT_EQ(config->channels, 2);

  auto rec = warm.acquire(stop);
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_TRUE(rec->warm());
  EXPECT_EQ(lines(dbg_).back(), "WARM start rebuild=true cur=mic_float.monitor held=mic_feed.monitor");
  expect_intact(record_playback(*rec, speech, "mic_float"), rec->sample_rate(), speech);

  const std::string module =
      testing_support::shell_output("pactl list short modules | grep 'sink_name=mic_float' | cut -f1");
  ASSERT_FALSE(module.empty());
  ASSERT_EQ(testing_support::shell_status("pactl unload-module " + module), 0);
  const auto until = std::chrono::steady_clock::now() + 5s;
  // The stream's error callback marks the recorder dead and then writes its line: wait for both.
  while (!(rec->dead() && has_line(diag_, "audio stream error: ")) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_TRUE(rec->dead());
  EXPECT_TRUE(has_line(diag_, "audio stream error: "));
  // Put the second microphone back and the first one back as the default for the other cases.
  EXPECT_EQ(
      testing_support::shell_status(
          "pactl load-module module-null-sink sink_name=mic_float channels=2 format=float32le rate=48000"
          " >/dev/null && pactl set-default-source mic_feed.monitor"),
      0);
}

TEST_F(PulseAudioTest, AQuietInputIsRaisedWhileRecordingAndRestoredAfter) {
  ASSERT_EQ(testing_support::shell_status("pactl set-source-volume mic_feed.monitor 50%"), 0);
  {
    auto rec = audio::ContinuousRecorder::create(env, stop);
    ASSERT_TRUE(rec) << rec.error().message();
    EXPECT_EQ(lines(diag_), (std::vector<std::string>{"input-gain: 0.50 -> 0.72"}));
    EXPECT_NE(testing_support::shell_output("pactl get-source-volume mic_feed.monitor").find(" 72% "),
              std::string::npos);
    const auto id = env.volume->default_device();
    ASSERT_TRUE(id);
    const auto now = env.volume->volume(*id);
    ASSERT_TRUE(now);
    EXPECT_GE(*now, audio::input_gain::TARGET);
    EXPECT_LT(*now, audio::input_gain::TARGET + 0.0001f);
    // What the guard wrote reads back as the target: a second recording meanwhile leaves it alone.
    { auto second = audio::ContinuousRecorder::create(env, stop); }
    EXPECT_EQ(lines(diag_).back(), "input-gain: 0.72 already >= target 0.72, no change");
  }
  EXPECT_EQ(lines(diag_).back(), "input-gain: restored -> 0.50");
  EXPECT_NE(testing_support::shell_output("pactl get-source-volume mic_feed.monitor").find(" 50% "),
            std::string::npos);
}

// Listens on the default sink's monitor: the loudest sample heard so far.
struct SpeakerProbe {
  std::atomic<float> peak{0.0f};
  std::unique_ptr<platform::InputStream> stream;

  explicit SpeakerProbe(platform::AudioInput& input) {
    const platform::InputDevice dev{"speakers.monitor", 0};
    auto config = input.default_config(dev);
    EXPECT_TRUE(config);
    if (!config) return;
    platform::InputCallbacks cb;
    const uint16_t channels = config->channels;
    cb.data = [this, channels](const platform::InputData& d) {
      float p = peak.load();
      std::visit(
          [&](auto s) {
            for (auto x : s) {
              const float v = std::is_same_v<decltype(x), float>
                                  ? std::fabs(static_cast<float>(x))
                                  : std::fabs(static_cast<float>(x) / 32767.0f);
              p = std::max(p, v);
            }
          },
          d);
      peak.store(p);
      (void)channels;
    };
    cb.error = [](std::string_view) {};
    auto s = input.build_stream(dev, *config, std::move(cb));
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    if (s) {
      stream = std::move(*s);
      EXPECT_TRUE(stream->play());
    }
  }
  bool heard(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (peak.load() < 0.05f && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    return peak.load() >= 0.05f;
  }
};

fs::path built_cue_dir() {
  const char* bin = std::getenv("VOXQUILL_BIN");
  EXPECT_NE(bin, nullptr);
  return sounds::locate_cue_dir(fs::path(bin ? bin : ".").parent_path());
}

TEST_F(PulseAudioTest, CuesPlayToTheSpeakersOnlyWhenEnabled) {
  const fs::path dir = built_cue_dir();
  for (const char* name : {"ready", "done", "failed"}) {
    SCOPED_TRACE(name);
    const auto wav = read_wav(dir / (std::string(name) + ".wav"));
    EXPECT_EQ(wav.sample_rate, 48000u);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_GT(wav.samples.size(), 4800u);
  }
  runtime::SerialQueue queue("cue-test", runtime::real_clock());
  SpeakerProbe probe(platform_->audio_input());
  ASSERT_TRUE(probe.stream);
  EXPECT_FALSE(sounds::play_with("ready", false, dir, queue, platform_->sound_player()));
  EXPECT_FALSE(probe.heard(500ms));

  // Two cues at once overlap; each stream goes once it has drained.
  EXPECT_TRUE(sounds::play_with("ready", true, dir, queue, platform_->sound_player()));
  EXPECT_TRUE(sounds::play_with("done", true, dir, queue, platform_->sound_player()));
  EXPECT_TRUE(probe.heard(3s));
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (testing_support::shell_output("pactl list short sink-inputs").find("protocol-native") !=
             std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  EXPECT_EQ(testing_support::shell_output("pactl list short sink-inputs"), "");
}

TEST_F(PulseAudioTest, ProcessWidePlayFollowsTheFeedbackSetting) {
  platform::reset_current_for_tests();
  ASSERT_TRUE(platform::install(platform::make_linux_platform()));
  sounds::reset_cue_dir_for_tests();
  ASSERT_TRUE(sounds::set_cue_dir(built_cue_dir()));
  settings::reset_user_settings_for_tests();
  SpeakerProbe probe(platform::current()->audio_input());
  ASSERT_TRUE(probe.stream);

  settings::with_settings_mut([](settings::UserSettings& s) { s.general.sound_feedback = false; });
  sounds::play("failed");
  EXPECT_EQ(runtime::main_queue().pending(), 0u);
  EXPECT_FALSE(probe.heard(500ms));

  settings::with_settings_mut([](settings::UserSettings& s) { s.general.sound_feedback = true; });
  sounds::play("failed");
  EXPECT_TRUE(probe.heard(3s));
  probe.stream.reset();
  settings::reset_user_settings_for_tests();
  sounds::reset_cue_dir_for_tests();
}

}  // namespace
