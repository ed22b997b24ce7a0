#include "application/shell/native_bridge.hpp"

#include <algorithm>
#include <climits>

#include "application/commands/window_commands.hpp"
#include "capture/audio/capture_permission.hpp"
#include "capture/audio/speech_calls.hpp"
#include "capture/audio/sys_recorder.hpp"
#include "voxquill_native.h"

namespace shell {

std::string audio_capture_status_line(int32_t status) {
  return "AUDIO-CAPTURE status=" + std::to_string(status) + " (0=已授权 1=已拒绝 2=未决定 -1=查不了)";
}

void install_native_bridge() {
  audio::set_sys_tap_calls(
      {.start = pl_sysaudio_start, .stop = pl_sysaudio_stop, .running = pl_sysaudio_running});
  audio::set_capture_permission_calls(
      {.status = pl_audio_capture_status, .request = pl_audio_capture_request});
  audio::set_speech_calls({.speak =
                               [](std::string_view text) {
                                 // The bridge counts in int32_t; a longer text is cut (it repairs a cut
                                 // UTF-8 sequence).
                                 const size_t n = std::min<size_t>(text.size(), INT32_MAX);
                                 pl_tts_speak(reinterpret_cast<const uint8_t*>(text.data()),
                                              static_cast<int32_t>(n));
                               },
                           .stop = pl_tts_stop});
  commands::install_app_icon_writer(pl_app_icon_write);
}

}  // namespace shell
