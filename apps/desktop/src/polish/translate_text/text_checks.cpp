#include "polish/translate_text/text_checks.hpp"

#include "voxquill/json.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

}  // namespace

bool looks_degenerate(std::string_view text) {
  const std::u32string chars = vq::unicode::decode(text);
  const size_t n = chars.size();
  for (size_t p = 2; p <= 12; ++p) {
    if (n < 5 * p) return false;
    size_t run = 0;
    for (size_t j = 0; j + p < n; ++j) {
      if (chars[j + p] == chars[j]) {
        if (++run >= 4 * p) return true;
      } else {
        run = 0;
      }
    }
  }
  return false;
}

script::Script language_script(std::string_view name) {
  if (name == "Chinese (Simplified)") return script::Script::Han;
  if (name == "Japanese") return script::Script::Kana;
  if (name == "Korean") return script::Script::Hangul;
  if (name == "Russian") return script::Script::Cyrillic;
  return script::Script::Latin;
}

std::string_view detect_target_lang(std::string_view text, std::string_view first, std::string_view second) {
  const script::Script second_script = language_script(second);
  if (language_script(first) == second_script) return second;
  return script::dominant_script(text) == second_script ? first : second;
}

vq::Result<std::string> wrap_translation_input(std::string_view utterance, std::string_view target) {
  if (!vq::unicode::is_valid_utf8(utterance)) {
    return vq::fail(vq::Error(vq::ErrorKind::invalid_argument, "the utterance is not valid UTF-8")
                        .context("serialize utterance"));
  }
  std::string guarded = replace_all(replace_all(std::string(utterance), "<|", "< |"), "|>", "| >");
  std::string encoded;
  try {
    encoded = vq::json::to_compact(vq::json::Value(std::move(guarded)));
  } catch (const std::exception& e) {
    return vq::fail(vq::Error(e.what()).context("serialize utterance"));
  }
  std::string out = "Translate to ";
  out += target;
  out += " the utterance encoded as a JSON string:\n";
  out += encoded;
  return out;
}

}  // namespace translate
