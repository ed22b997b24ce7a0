#include "platform/system_audio.hpp"

namespace platform {

void SystemAudio::start(SystemAudioCallbacks callbacks, SystemAudioStarted done) {
  if (!done) return;
  if (!callbacks.samples) {
    done(vq::fail(vq::ErrorKind::invalid_argument, "system audio needs a samples callback"));
    return;
  }
  if (!callbacks.stopped) callbacks.stopped = [](std::string_view) {};
  do_start(std::move(callbacks), std::move(done));
}

}  // namespace platform
