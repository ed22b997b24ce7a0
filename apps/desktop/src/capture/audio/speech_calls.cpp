#include "capture/audio/speech_calls.hpp"

#include "base/runtime/hook_slot.hpp"

namespace audio {
namespace {
runtime::HookSlot<SpeechCalls> g_calls;
}  // namespace

void set_speech_calls(SpeechCalls calls) { g_calls.install(std::move(calls)); }

SpeechCalls speech_calls() {
  return SpeechCalls{g_calls.get(&SpeechCalls::speak), g_calls.get(&SpeechCalls::stop)};
}

void speak(std::string_view text) {
  if (text.empty()) return;
  if (auto f = g_calls.get(&SpeechCalls::speak)) f(text);
}

void stop_speech() {
  if (auto f = g_calls.get(&SpeechCalls::stop)) f();
}

}  // namespace audio
