#include "polish/translate_text/prompts.hpp"

#include <array>

#include "polish/translate_text/text_checks.hpp"
#include "voxquill/unicode.hpp"

namespace translate {
namespace {

namespace uni = vq::unicode;

constexpr std::string_view PROMPT_OPENING =
    "You are a real-time speech translator. Translate the input into ";

// "{target}" stands for the target language name.
constexpr std::array<std::string_view, 8> RULES{
    "Rules:",
    "1. Output ONLY the {target} translation, nothing else.",
    "2. Preserve the speaker's tone and intent.",
    "3. Keep proper nouns as-is.",
    "4. Natural, fluent output \u2014 not word-by-word.",
    "5. NEVER output pinyin, romanization, or pronunciation guides.",
    "6. Numbers, IDs, codes: copy every digit exactly and in order, as Arabic numerals (e.g. 215554, "
    "MN260402) \u2014 never spell digits out in words, regroup, or drop any.",
    "7. AMOUNTS SPOKEN AS WORDS also go out as Arabic numerals: 六千 \u2192 6000, 一百五 \u2192 150, "
    "毛利率五十 \u2192 50%, 两百 \u2192 200. A transcript of people talking about money and quantities is "
    "unreadable when the numbers are spelled out, and speech never says them in digits, so the conversion "
    "has to happen here. Words that only LOOK numeric are not amounts and stay words (十分/一起/星期三, or "
    "a vague English quantity like a couple or dozens of).",
};

constexpr std::string_view TARGET_SLOT = "{target}";

void append_filled(std::string& out, std::string_view line, std::string_view target) {
  size_t start = 0;
  for (size_t at = line.find(TARGET_SLOT); at != std::string_view::npos; at = line.find(TARGET_SLOT, start)) {
    out.append(line.substr(start, at - start));
    out.append(target);
    start = at + TARGET_SLOT.size();
  }
  out.append(line.substr(start));
}

std::string trimmed_string_member(const vq::json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(uni::trim(it->get_ref<const std::string&>()));
}

// The first `n` characters of a text, without the white space the cut may leave at its end.
std::string bounded(std::string_view text, size_t n) {
  return std::string(uni::trim_end(uni::prefix_chars(text, n)));
}

}  // namespace

std::string translation_system_prompt(std::string_view text, std::string_view first,
                                      std::string_view second) {
  const std::string_view target = detect_target_lang(text, first, second);
  std::string out(PROMPT_OPENING);
  out += target;
  out += ".\n";
  for (size_t i = 0; i < RULES.size(); ++i) {
    if (i > 0) out += '\n';
    append_filled(out, RULES[i], target);
  }
  return out;
}

std::optional<vq::json::Value> extract_json_block(std::string_view text) {
  if (auto whole = vq::json::parse(text, vq::json::DuplicateKeys::LaterWins)) return std::move(*whole);
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || open >= close) return std::nullopt;
  if (auto block = vq::json::parse(text.substr(open, close - open + 1), vq::json::DuplicateKeys::LaterWins)) {
    return std::move(*block);
  }
  return std::nullopt;
}

SummaryReply read_summary_reply(std::string_view content) {
  SummaryReply out;
  auto value = extract_json_block(uni::trim(content));
  if (!value || !value->is_object()) return out;
  out.title = bounded(trimmed_string_member(*value, "title"), MAX_SUMMARY_TITLE_CHARS);
  out.summary = bounded(trimmed_string_member(*value, "summary"), MAX_SUMMARY_TEXT_CHARS);
  auto tags = value->find("tags");
  if (tags == value->end() || !tags->is_array()) return out;
  for (const auto& tag : *tags) {
    if (out.tags.size() == MAX_SUMMARY_TAGS) break;
    if (!tag.is_string()) continue;
    std::string_view t = uni::trim(tag.get_ref<const std::string&>());
    while (t.starts_with('#')) t.remove_prefix(1);
    t = uni::trim(t);
    if (!t.empty()) out.tags.push_back(bounded(t, MAX_SUMMARY_TAG_CHARS));
  }
  return out;
}

}  // namespace translate
