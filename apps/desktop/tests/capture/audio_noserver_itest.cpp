// The audio roles on Linux with no sound server at all (a private session whose runtime folder holds none).
#include <gtest/gtest.h>

#include "capture/audio/audio.hpp"
#include "capture/mic_permission/mic_permission.hpp"
#include "platform/linux/linux_platform.hpp"

namespace {

TEST(AudioWithoutServer, NoServerMeansNoMicrophoneAndNotDetermined) {
  auto p = platform::make_linux_platform();
  EXPECT_EQ(p->audio_input().default_device(), std::nullopt);
  EXPECT_EQ(permissions::mic_permission_status(p->audio_input()),
            permissions::MicPermissionStatus::NotDetermined);
  EXPECT_EQ(p->input_volume().default_device(), std::nullopt);
  audio::AudioEnv env;
  env.clock = &runtime::real_clock();
  env.input = &p->audio_input();
  env.volume = &p->input_volume();
  std::vector<std::string> diag;
  env.diag = [&](std::string_view l) { diag.emplace_back(l); };
  auto rec = audio::ContinuousRecorder::create(env, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(rec);
  EXPECT_EQ(audio::classify(rec.error(), *env.input), audio::RecordingError::NoMicrophone);
  // A cue with nowhere to play is silent and does not hang its caller.
  p->sound_player().play_file("/nonexistent/ready.wav");
}

}  // namespace
