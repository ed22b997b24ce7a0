// The sound-player role: plays a short WAV file (a cue) to the default output, to its end. Backends:
//   linux — one PulseAudio playback stream per sound over the shared connection; sounds overlap, and each
//           stream is kept until it has drained;
//   sim   — records the paths it was asked to play.
// The shared rule lives here: an empty path plays nothing.
// Thread rules: `play_file` may be called from any thread and never blocks (the Linux backend reads the file
// and hands it to the sound server's thread; a connection that is not up yet is made there). A file that
// cannot be read or played ends in silence; nothing is reported.
#pragma once

#include <filesystem>

namespace platform {

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;

  void play_file(const std::filesystem::path& path) {
    if (path.empty()) return;
    do_play_file(path);
  }

 protected:
  virtual void do_play_file(const std::filesystem::path& path) = 0;
};

}  // namespace platform
