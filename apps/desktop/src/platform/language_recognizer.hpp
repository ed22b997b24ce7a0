// The language-recognizer role: the dominant language of a text as a language code ("en", "zh", "ja"), for
// the choice of a speech voice and the direction of a translation. Backends:
//   linux — by writing system (the text core's `script::dominant_script`): kana → "ja", Hangul → "ko",
//           Han → "zh", Latin letters → "en"; nothing for other scripts or a text without letters;
//   sim   — answers scripted by the test, per text, with a default.
// Thread rules: calls may come from any thread and never block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class LanguageRecognizer {
 public:
  virtual ~LanguageRecognizer() = default;
  virtual std::optional<std::string> dominant_language(std::string_view text) = 0;
};

}  // namespace platform
