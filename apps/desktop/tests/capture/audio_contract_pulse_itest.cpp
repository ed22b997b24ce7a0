// The audio contract on the Linux backend: PulseAudio's virtual devices of support/with_pulseaudio.sh
// (mic_feed.monitor is the default source; a tone is played into mic_feed with paplay).
#include <cstdlib>
#include <filesystem>

#include "contracts/audio_contract.hpp"
#include "platform/linux/linux_platform.hpp"
#include "test_support.hpp"

namespace contracts {
namespace {

const std::string& tone_file() {
  static const std::string path = [] {
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string p = std::string(run ? run : "/tmp") + "/contract-tone.wav";
    EXPECT_EQ(
        testing_support::shell_status("sox -n -r 48000 -c 1 -b 16 '" + p + "' synth 0.3 sine 440 vol 0.5"),
        0);
    return p;
  }();
  return path;
}

VOXQUILL_CONTRACT_BACKEND(AudioContract, Linux, [] {
  AudioSubject s;
  s.platform = platform::make_linux_platform();
  s.play_tone = [] {
    EXPECT_EQ(testing_support::shell_status("paplay --device=mic_feed '" + tone_file() + "'"), 0);
  };
  s.remove_device = [] {
    EXPECT_EQ(testing_support::shell_status(
                  "pactl unload-module $(pactl list short modules | grep 'sink_name=mic_feed' | cut -f1)"),
              0);
  };
  s.restore_device = [] {
    EXPECT_EQ(testing_support::shell_status(
                  "pactl load-module module-null-sink sink_name=mic_feed channels=1 format=s16le rate=48000 "
                  ">/dev/null && pactl set-default-source mic_feed.monitor && "
                  "(parec --device=mic_feed.monitor --latency-msec=20 >/dev/null 2>&1 &)"),
              0);
  };
  return s;
});

}  // namespace
}  // namespace contracts
