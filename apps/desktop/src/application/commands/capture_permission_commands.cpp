#include "application/commands/capture_permission_commands.hpp"

#include "capture/audio/capture_permission.hpp"

namespace commands {

void add_capture_permission_commands(CommandTable& t) {
  t.add("audio_capture_permission_status", Mode::Async, [](const Context&, const Args&) {
    return answer(vq::json::write(audio::capture_permission_status()));
  });
  t.add("request_audio_capture_permission", Mode::Sync, [](const Context&, const Args&) {
    audio::request_capture_permission();
    return answer_null();
  });
}

}  // namespace commands
