// The speech-output roles on Linux: espeak-ng for the synthesizer, a PulseAudio playback stream for the
// speech player, the default sink's volume for the output volume, and the writing system for the language
// recognizer. Each connects on first use (the sound server, the espeak-ng data); see each role's header.
// Thread rules: as each role states.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/language_recognizer.hpp"
#include "platform/output_volume.hpp"
#include "platform/speech_player.hpp"
#include "platform/synthesizer.hpp"

namespace platform {

namespace pulse {
class Connection;
}

std::unique_ptr<Synthesizer> make_linux_synthesizer();
// `observer` hears the byte count of every write to the playback stream (on the sound server's thread).
using SpeechWriteObserver = std::function<void(size_t bytes)>;
std::unique_ptr<SpeechPlayer> make_linux_speech_player(pulse::Connection* conn = nullptr,
                                                       SpeechWriteObserver observer = {});
std::unique_ptr<OutputVolume> make_linux_output_volume(pulse::Connection* conn = nullptr);
std::unique_ptr<LanguageRecognizer> make_linux_language_recognizer();

// The espeak-ng voice for a BCP-47 tag: zh-CN and zh-TW → cmn, en-US → en-us, ja-JP → ja, ko-KR → ko,
// fr-FR → fr, de-DE → de, es-ES → es; nothing for any other tag.
std::optional<std::string> espeak_voice_for(std::string_view bcp47_tag);

}  // namespace platform
