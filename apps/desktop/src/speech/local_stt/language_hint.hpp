// Language hints for speech recognition, derived from the requested language setting and the live
// translation language pair ("zh-en": the part after the first "-" is the user's home language).
// On-device engines get a text ("auto" lets the engine choose); cloud transcription gets an optional
// two-letter code. Comparisons are exact and case-sensitive. Thread rules:
// pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "speech/local_stt/engine.hpp"

namespace local_stt {

// The home language of a pair: the text after the first "-" up to the next "-" or the end; nothing when the
// pair has no "-".
std::optional<std::string_view> home_language(std::string_view language_pair);

// "detect" gives "auto"; "auto" gives the home language when it is zh, en, ja or ko, else "auto"; any other
// text is returned unchanged, except that sensevoice only takes zh, en, ja, ko and yue (else "auto").
std::string resolve_language_hint(Engine engine, std::string_view language, std::string_view language_pair);

// zh, en, ja, ko, es, fr, de, ru and pt are returned as they are; "auto" gives the home language when it is
// one of those nine; anything else ("detect" included) gives nothing.
std::optional<std::string> resolve_cloud_language_hint(std::string_view language,
                                                       std::string_view language_pair);

// The readers of the settings in effect (`provider.sttLanguage`, `translate.languagePair`), each read under
// the settings lock: they must not be called by a thread that holds it.
// resolve_language_hint with the requested language of the settings.
std::string configured_language_hint(Engine engine);
// resolve_language_hint with the given requested language.
std::string requested_language_hint(Engine engine, std::string_view requested);
// resolve_cloud_language_hint with the requested language of the settings.
std::optional<std::string> cloud_language_hint();

}  // namespace local_stt
