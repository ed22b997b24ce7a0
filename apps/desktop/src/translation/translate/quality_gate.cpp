#include "translation/translate/quality_gate.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <vector>

#include "polish/translate_text/text_checks.hpp"
#include "translation/translate/text_keys.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

namespace uni = vq::unicode;
using Words = std::vector<std::string>;
using Run = std::span<const std::string>;

constexpr size_t TRUNCATION_MIN_SOURCE_CHARS = 20;
constexpr size_t WRONG_LANGUAGE_MIN_COUNTED = 11;
constexpr double WRONG_LANGUAGE_FOREIGN_SHARE = 0.3;
constexpr size_t LONG_RUN_WORDS = 8;
constexpr size_t MARKER_WORDS = 3;
constexpr size_t DO_NOT_LOOKAHEAD = 5;

constexpr std::array<std::string_view, 5> DO_NOT_OBJECTS{"commentary", "explanation", "explanations",
                                                         "quotes", "romanization"};

bool is_sentence_end(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF1F' || c == U'\uFF01';
}

size_t sentence_ends(std::string_view text) {
  size_t n = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    if (is_sentence_end(uni::decode_at(text, pos))) ++n;
  }
  return n;
}

// The script class a character is counted in by the wrong-language test; nothing for the others.
std::optional<script::Script> counted_class(char32_t c) {
  if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) return script::Script::Han;
  if (c >= 0x3040 && c <= 0x30FF) return script::Script::Kana;
  if ((c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF)) return script::Script::Hangul;
  if (c >= 0x0400 && c <= 0x04FF) return script::Script::Cyrillic;
  if (uni::is_ascii_alpha(c)) return script::Script::Latin;
  return std::nullopt;
}

// Whether `needle` occurs as consecutive words of `hay` (never for a needle longer than the haystack).
bool holds_run(const Words& hay, Run needle) {
  if (needle.empty() || needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    if (std::equal(needle.begin(), needle.end(), hay.begin() + static_cast<std::ptrdiff_t>(i))) return true;
  }
  return false;
}

bool is_marker(Run run) {
  const std::string& w0 = run[0];
  const std::string& w1 = run[1];
  if (w0 == "preserve" || w0 == "never") return true;
  if ((w0 == "do" && w1 == "not") || (w0 == "output" && w1 == "only") || (w0 == "translate" && w1 == "the") ||
      (w0 == "translate" && w1 == "to")) {
    return true;
  }
  return w0 == "keep" && w1 == "proper" && run[2] == "nouns";
}

// The output's fragments: its sentences cut further at "…" and line feeds, with 3 to `most` words.
std::vector<Words> output_fragments(std::string_view output, size_t most) {
  std::vector<Words> out;
  size_t start = 0;
  size_t pos = 0;
  auto take_sentence = [&](std::string_view sentence) {
    for (auto& piece : word_pieces(sentence, ELLIPSIS_AND_LINE_FEED)) {
      if (piece.size() >= MARKER_WORDS && piece.size() <= most) out.push_back(std::move(piece));
    }
  };
  while (pos < output.size()) {
    const size_t at = pos;
    if (is_sentence_end(uni::decode_at(output, pos))) {
      take_sentence(output.substr(start, at - start));
      start = pos;
    }
  }
  take_sentence(output.substr(start));
  return out;
}

std::string with_label(std::string_view label, std::string_view message) {
  std::string out(label);
  out += message;
  return out;
}

}  // namespace

bool looks_untranslated(std::string_view source, std::string_view output) {
  const std::string s = uni::to_lower(comparison_key(source));
  const std::string o = uni::to_lower(comparison_key(output));
  if (s.empty() || o.empty()) return false;
  if (s == o) return true;
  if (uni::char_count(s) < 3) return false;
  return s.find(o) != std::string::npos || o.find(s) != std::string::npos;
}

bool looks_truncated(std::string_view source, std::string_view output) {
  const size_t source_chars = uni::char_count(source);
  if (source_chars < TRUNCATION_MIN_SOURCE_CHARS) return false;
  const bool source_cjk = script::is_predominantly_cjk(source);
  const bool output_cjk = script::is_predominantly_cjk(output);
  double ratio = 0.3;
  if (source_cjk && !output_cjk) ratio = 0.8;
  if (!source_cjk && output_cjk) ratio = 0.12;
  if (ratio * static_cast<double>(source_chars) > static_cast<double>(uni::char_count(output))) return true;
  const size_t source_ends = sentence_ends(source);
  return source_ends >= 3 && sentence_ends(output) < (source_ends + 1) / 2;
}

bool is_wrong_language(std::string_view source, std::string_view output, std::string_view first,
                       std::string_view second) {
  if (language_script(first) == language_script(second)) return false;
  const std::string_view target = detect_target_lang(source, first, second);
  const script::Script t = language_script(target);
  const bool japanese = target == "Japanese";
  const script::Script d = script::dominant_script(output);
  if (d != t && !(japanese && d == script::Script::Han)) return true;
  size_t counted = 0;
  size_t foreign = 0;
  size_t pos = 0;
  while (pos < output.size()) {
    auto cls = counted_class(uni::decode_at(output, pos));
    if (!cls) continue;
    ++counted;
    if (*cls != t && !(japanese && *cls == script::Script::Han)) ++foreign;
  }
  return counted >= WRONG_LANGUAGE_MIN_COUNTED &&
         static_cast<double>(foreign) / static_cast<double>(counted) > WRONG_LANGUAGE_FOREIGN_SHARE;
}

bool contains_prompt_echo(std::string_view output, std::string_view source, std::string_view prompt) {
  std::vector<Words> instructions;
  size_t most = 0;
  for (auto& piece : word_pieces(prompt, FULL_STOP)) {
    if (piece.size() < MARKER_WORDS) continue;
    most = std::max(most, piece.size());
    instructions.push_back(std::move(piece));
  }
  const Words s = words(source);
  const Words o = words(output);
  const Words p = words(prompt);

  // A whole instruction sentence said back.
  for (const Words& fragment : output_fragments(output, most)) {
    for (const Words& sentence : instructions) {
      if (fragment == sentence && !holds_run(s, sentence)) return true;
    }
  }

  // A long run of the prompt's words.
  if (o.size() >= LONG_RUN_WORDS && p.size() >= LONG_RUN_WORDS) {
    for (size_t i = 0; i + LONG_RUN_WORDS <= o.size(); ++i) {
      const Run run(o.data() + i, LONG_RUN_WORDS);
      if (holds_run(p, run) && !holds_run(s, run)) return true;
    }
  }

  // Instruction markers.
  if (o.size() < MARKER_WORDS) return false;
  for (size_t i = 0; i + MARKER_WORDS <= o.size(); ++i) {
    const Run run(o.data() + i, MARKER_WORDS);
    const bool in_source = holds_run(s, run);
    if (run[0] == "do" && run[1] == "not" && !in_source) {
      const size_t end = std::min(o.size(), i + 2 + DO_NOT_LOOKAHEAD);
      for (size_t j = i + 2; j < end; ++j) {
        if (std::find(DO_NOT_OBJECTS.begin(), DO_NOT_OBJECTS.end(), o[j]) != DO_NOT_OBJECTS.end())
          return true;
      }
    }
    if (!is_marker(run) || in_source) continue;
    if (holds_run(p, run)) return true;
    if (run[0] == "translate" && run[1] == "to") return true;
  }
  return false;
}

vq::Result<void> release_checked_translation(std::string_view source, std::string_view output,
                                             std::string_view label, std::string_view prompt,
                                             std::string_view first, std::string_view second,
                                             const ReleaseAction& release) {
  if (looks_degenerate(output)) return vq::fail(with_label(label, " produced a degenerate repetition loop"));
  if (sanity::looks_like_refusal(output)) return vq::fail(with_label(label, " refused the request"));
  if (looks_untranslated(source, output)) {
    return vq::fail(with_label(label, " returned the input untranslated"));
  }
  if (looks_truncated(source, output)) {
    return vq::fail(
        with_label(label, " output looks truncated (in=" + std::to_string(uni::char_count(source)) +
                              " chars, out=" + std::to_string(uni::char_count(output)) + " chars)"));
  }
  if (is_wrong_language(source, output, first, second)) {
    return vq::fail(with_label(label, " produced wrong/mixed-language output"));
  }
  if (contains_prompt_echo(output, source, prompt)) return vq::fail("translation echoed instructions");
  if (release) release(output);
  return {};
}

}  // namespace translate
