// The contract of the audio roles (audio input and input volume), for every backend. The subject owns a
// platform and knows how to play a short tone into the default input device and how to take that device
// away (and bring it back).
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>

#include "contracts/contract.hpp"
#include "platform/platform.hpp"

namespace contracts {

struct AudioSubject {
  std::shared_ptr<platform::Platform> platform;
  std::function<void()> play_tone;       // a 440 Hz tone of about 0.3 s into the default input device
  std::function<void()> remove_device;   // the default input device disappears
  std::function<void()> restore_device;  // and comes back as the default
};

class AudioContract : public Contract<AudioSubject> {
 protected:
  // Waits, for a bounded real time, until `pred` holds (the sim answers at once, a server within ms).
  template <class Pred>
  static bool eventually(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // The default device and its configuration, checked.
  std::pair<platform::InputDevice, platform::InputConfig> default_device() {
    auto& in = subject().platform->audio_input();
    const auto dev = in.default_device();
    EXPECT_TRUE(dev);
    if (!dev) return {};
    auto config = in.default_config(*dev);
    EXPECT_TRUE(config) << (config ? "" : config.error().message());
    if (!config) return {*dev, {}};
    return {*dev, *config};
  }

  struct Probe {
    std::atomic<float> peak{0.0f};
    std::atomic<int> errors{0};
    platform::InputCallbacks callbacks() {
      platform::InputCallbacks cb;
      cb.data = [this](const platform::InputData& d) {
        float p = peak.load();
        std::visit(
            [&](auto s) {
              for (auto x : s) {
                using T = decltype(x);
                float v = std::is_same_v<T, float>     ? static_cast<float>(x)
                          : std::is_same_v<T, int16_t> ? static_cast<float>(x) / 32767.0f
                                                       : static_cast<float>(x) / 65535.0f * 2.0f - 1.0f;
                p = std::max(p, std::fabs(v));
              }
            },
            d);
        peak.store(p);
      };
      cb.error = [this](std::string_view) { errors.fetch_add(1); };
      return cb;
    }
  };
};

TEST_P(AudioContract, TheDefaultDeviceIsNamedAuthorisedAndConfigured) {
  auto& in = subject().platform->audio_input();
  const auto dev = in.default_device();
  ASSERT_TRUE(dev);
  EXPECT_FALSE(dev->name.empty());
  EXPECT_EQ(in.authorization(), platform::MicAuthorization::Authorized);
  auto config = in.default_config(*dev);
  ASSERT_TRUE(config) << config.error().message();
  EXPECT_GT(config->sample_rate, 0u);
  EXPECT_GT(config->channels, 0);
  EXPECT_NE(config->format, platform::SampleFormat::Other);
}

// A request for access ends with one completion; what it left is read again afterwards, and with the
// default device there it reads authorised.
TEST_P(AudioContract, ARequestForAccessCompletesOnceAndIsReadAgain) {
  auto& in = subject().platform->audio_input();
  std::atomic<int> completed{0};
  auto asked = in.request_authorization([&] { completed.fetch_add(1); });
  ASSERT_TRUE(asked) << asked.error().message();
  EXPECT_TRUE(eventually([&] { return completed.load() == 1; }));
  EXPECT_EQ(in.authorization(), platform::MicAuthorization::Authorized);
  EXPECT_EQ(completed.load(), 1);
}

TEST_P(AudioContract, BuildRefusesMissingCallbacksAndAnEmptyConfiguration) {
  auto& in = subject().platform->audio_input();
  const auto [dev, config] = default_device();
  ASSERT_GT(config.sample_rate, 0u);
  platform::InputCallbacks none;
  auto a = in.build_stream(dev, config, none);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind(), vq::ErrorKind::invalid_argument);
  Probe probe;
  auto b = in.build_stream(dev, platform::InputConfig{0, 1, config.format}, probe.callbacks());
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), vq::ErrorKind::invalid_argument);
}

TEST_P(AudioContract, APlayingStreamDeliversWhatTheDeviceHears) {
  auto& in = subject().platform->audio_input();
  const auto [dev, config] = default_device();
  ASSERT_GT(config.sample_rate, 0u);
  Probe probe;
  auto stream = in.build_stream(dev, config, probe.callbacks());
  ASSERT_TRUE(stream) << stream.error().message();
  ASSERT_TRUE((*stream)->play());
  ASSERT_TRUE((*stream)->play());  // starting a running stream keeps it running
  subject().play_tone();
  EXPECT_TRUE(eventually([&] { return probe.peak.load() > 0.2f; }));
  EXPECT_EQ(probe.errors.load(), 0);
  EXPECT_TRUE((*stream)->pause());
}

TEST_P(AudioContract, ARemovedDeviceFailsItsStreamOnce) {
  auto& in = subject().platform->audio_input();
  const auto [dev, config] = default_device();
  ASSERT_GT(config.sample_rate, 0u);
  Probe probe;
  auto stream = in.build_stream(dev, config, probe.callbacks());
  ASSERT_TRUE(stream);
  ASSERT_TRUE((*stream)->play());
  subject().remove_device();
  EXPECT_TRUE(eventually([&] { return probe.errors.load() > 0; }));
  EXPECT_FALSE((*stream)->play());
  stream->reset();
  EXPECT_EQ(probe.errors.load(), 1);
  subject().restore_device();
}

TEST_P(AudioContract, TheInputVolumeReadsBackWhatWasSet) {
  auto& vol = subject().platform->input_volume();
  const auto id = vol.default_device();
  ASSERT_TRUE(id);
  const auto before = vol.volume(*id);
  ASSERT_TRUE(before);
  ASSERT_TRUE(vol.set_volume(*id, 0.5f));
  EXPECT_NEAR(*vol.volume(*id), 0.5f, 0.001f);
  ASSERT_TRUE(vol.set_volume(*id, 0.72f));
  EXPECT_GE(*vol.volume(*id), 0.72f);
  EXPECT_LT(*vol.volume(*id), 0.7201f);
  ASSERT_TRUE(vol.set_volume(*id, 3.0f));  // clamped
  EXPECT_FLOAT_EQ(*vol.volume(*id), 1.0f);
  auto nan = vol.set_volume(*id, std::nanf(""));
  ASSERT_FALSE(nan);
  EXPECT_EQ(nan.error().kind(), vq::ErrorKind::invalid_argument);
  ASSERT_TRUE(vol.set_volume(*id, *before));
}

}  // namespace contracts
