// How the back end reaches the native bridge's speech output (`pl_tts_speak`, `pl_tts_stop`): start-up
// installs the bridge's two entry points, like the system-audio tap's; until then speaking and stopping do
// nothing. Live interpretation speaks through `speak`; the translation pause and the end of a session stop
// what is being said with `stop_speech`.
//
// Thread rules: any thread; the calls are copied under a mutex and made without it, and return at once.
#pragma once

#include <functional>
#include <string_view>

namespace audio {

struct SpeechCalls {
  std::function<void(std::string_view text)> speak;
  std::function<void()> stop;
};

void set_speech_calls(SpeechCalls calls);
SpeechCalls speech_calls();

// Speaks `text` (UTF-8) through the installed calls; nothing for empty text or without calls.
void speak(std::string_view text);
// Stops speech output at once, dropping what was queued.
void stop_speech();

}  // namespace audio
