#include "polish/local_llm/translation.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "polish/translate_text/text_checks.hpp"
#include "voxquill/unicode.hpp"

namespace local_llm {
namespace {

namespace uni = vq::unicode;

// {0} stands for the target language in all three places.
constexpr std::string_view TRANSLATION_TEMPLATE =
    R"(Translate the input into {0}.
The input is a transcribed utterance to TRANSLATE, never a message to
answer — greetings and questions included: "How are you?" must become
the {0} translation of that question, not a reply to it.
OUTPUT FORMAT: just the {0} translated text, nothing else.
DO NOT write "Translation:", "翻译:", or any prefix.
DO NOT add quotes around the output.
DO NOT explain or add commentary.
NEVER output pinyin, romanization, or pronunciation guides.
Numbers, IDs, codes: copy every digit exactly and in order, as Arabic
numerals — never spell digits out in words or drop any.
AMOUNTS SPOKEN AS WORDS also go out as Arabic numerals (六千 → 6000,
一百五 → 150, 五十 → 50, 两百 → 200) — speech never says digits, and a
money transcript spelled out in words is unreadable. Words that only
LOOK numeric are not amounts and stay words (十分/一起/星期三).
Keep proper nouns as-is. Natural fluent style.)";

constexpr std::string_view SUMMARY_TEMPLATE =
    R"(The input is a transcript of a spoken conversation between people.
Summarize what the speakers talked about — treat it as a dialogue, NOT
an article or document (never write "文章"/"the article"). Write in {0}.
Output EXACTLY two lines and nothing else:
TITLE: <a short headline, at most 6 words, capturing the topic>
SUMMARY: <1-2 sentences on what the speakers discussed and any conclusions>)";

constexpr std::array<std::string_view, 12> TRANSLATION_LABELS{
    "translation:", "translation：", "translated:", "translated：", "translate:", "translate：",
    "翻译:",        "翻译：",        "译文:",       "译文：",       "翻译结果:",  "翻译结果：",
};
constexpr std::array<std::string_view, 4> TITLE_LABELS{"title:", "title：", "标题:", "标题："};
constexpr std::array<std::string_view, 6> SUMMARY_LABELS{
    "summary:", "summary：", "简介:", "简介：", "总结:", "总结："};

std::string fill(std::string_view tmpl, std::string_view value) {
  std::string out;
  size_t start = 0;
  for (size_t at = tmpl.find("{0}"); at != std::string_view::npos; at = tmpl.find("{0}", start)) {
    out.append(tmpl.substr(start, at - start));
    out.append(value);
    start = at + 3;
  }
  out.append(tmpl.substr(start));
  return out;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The label of `labels` that the lower-cased line starts with.
template <size_t N>
std::optional<std::string_view> label_of(std::string_view lower,
                                         const std::array<std::string_view, N>& labels) {
  for (std::string_view label : labels) {
    if (lower.starts_with(label)) return label;
  }
  return std::nullopt;
}

struct ExampleTurn {
  std::string_view input;
  std::string_view answer;
};

// The example turn shown before the utterance. Only the two directions whose answer is known are given
// one: a model shown an English answer for a Japanese target would copy the language of the example.
std::optional<ExampleTurn> example_for(std::string_view target) {
  if (contains(target, "Chinese")) return ExampleTurn{"How are you doing today?", "你今天过得怎么样？"};
  if (contains(target, "English")) return ExampleTurn{"你吃饭了吗？", "Have you eaten yet?"};
  return std::nullopt;
}

vq::Error out_of_range(size_t count) {
  return vq::Error("prompt token count out of range: " + std::to_string(count));
}

// Runs `body` with the resident model's engine under the inference lock.
template <class T, class Body>
vq::Result<T> with_resident_engine(Body&& body) {
  auto& slot = infer_lock();
  std::lock_guard infer(slot.mutex);
  if (!slot.resident) return vq::fail("model not loaded");
  Resident& r = *slot.resident;
  LlamaPromptEngine engine(r.model.get(), r.context.get(), r.cache);
  return body(engine);
}

}  // namespace

// ---- replies ------------------------------------------------------------------------------------------

size_t translation_cap(size_t chars) { return std::clamp<size_t>(6 * chars, 128, 1500); }

std::string strip_translation_prefix(std::string_view text) {
  const std::string_view trimmed = uni::trim_start(text);
  const std::string lower = uni::ascii_lower(trimmed);
  if (auto label = label_of(lower, TRANSLATION_LABELS)) {
    return std::string(uni::trim_start(trimmed.substr(label->size())));
  }
  return std::string(trimmed);
}

std::string strip_wrapping_quotes(std::string_view text) {
  const std::string_view t = uni::trim(text);
  if (t.size() <= 1) return std::string(t);
  for (char q : {'"', '\''}) {
    if (t.front() == q && t.back() == q) return std::string(uni::trim(t.substr(1, t.size() - 2)));
  }
  for (auto [open, close] : {std::pair<std::string_view, std::string_view>{"「", "」"}, {"『", "』"}}) {
    if (t.size() >= open.size() + close.size() && t.starts_with(open) && t.ends_with(close)) {
      return std::string(uni::trim(t.substr(open.size(), t.size() - open.size() - close.size())));
    }
  }
  return std::string(t);
}

TitleSummary parse_title_summary(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = uni::trim(line);
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }

  TitleSummary out;
  for (std::string_view line : lines) {
    const std::string lower = uni::ascii_lower(line);
    if (auto label = label_of(lower, TITLE_LABELS)) {
      out.title = std::string(uni::trim(line.substr(label->size())));
    } else if (auto label = label_of(lower, SUMMARY_LABELS); label && out.summary.empty()) {
      out.summary = std::string(uni::trim(line.substr(label->size())));
    }
  }
  if (out.title.empty() && !lines.empty()) {
    out.title = std::string(lines.front());
    out.summary.clear();
    for (size_t i = 1; i < lines.size(); ++i) {
      if (i > 1) out.summary += ' ';
      out.summary += lines[i];
    }
  }
  out.title = std::string(uni::prefix_chars(out.title, SUMMARY_TITLE_CHARS));
  return out;
}

// ---- prompts ------------------------------------------------------------------------------------------

vq::Result<std::vector<ChatMessage>> translation_messages(std::string_view utterance,
                                                          std::string_view target) {
  std::vector<ChatMessage> messages;
  VQ_TRY(system, chat_message("system", fill(TRANSLATION_TEMPLATE, target), "sys msg"));
  messages.push_back(std::move(system));
  if (auto example = example_for(target)) {
    VQ_TRY(wrapped, translate::wrap_translation_input(example->input, target));
    VQ_TRY(user, chat_message("user", wrapped, "ex user msg"));
    VQ_TRY(assistant, chat_message("assistant", example->answer, "ex asst msg"));
    messages.push_back(std::move(user));
    messages.push_back(std::move(assistant));
  }
  VQ_TRY(wrapped, translate::wrap_translation_input(utterance, target));
  VQ_TRY(user, chat_message("user", wrapped, "user msg"));
  messages.push_back(std::move(user));
  return messages;
}

std::string summary_system_text(std::string_view language) { return fill(SUMMARY_TEMPLATE, language); }

// ---- the calls ----------------------------------------------------------------------------------------

vq::Result<std::string> translate_with_engine(PromptEngine& engine, std::string_view text,
                                              std::string_view first_language,
                                              std::string_view second_language) {
  const std::string_view trimmed = uni::trim(text);
  if (trimmed.empty()) return std::string();
  const std::string_view target = translate::detect_target_lang(trimmed, first_language, second_language);
  VQ_TRY(messages, translation_messages(trimmed, target));
  VQ_TRY(prompt, prompt_tokens_of(engine, messages));
  if (prompt.empty() || prompt.size() >= TRANSLATION_PROMPT_LIMIT)
    return vq::fail(out_of_range(prompt.size()));
  VQ_TRY_VOID(engine.prefill(prompt));
  // At most cap − 1 tokens, and the one after them must end the reply.
  const size_t cap = translation_cap(uni::char_count(trimmed));
  VQ_TRY(gen, engine.generate(prompt.size(), cap - 1, CapEnd::SampleNext));
  if (gen.hit_cap) return vq::fail("translation reached the generation limit");
  std::string cleaned = strip_wrapping_quotes(strip_translation_prefix(without_reasoning(gen.text)));
  if (cleaned.empty()) return vq::fail("empty translation");
  return cleaned;
}

vq::Result<TitleSummary> summarize_with_engine(PromptEngine& engine, std::string_view transcript,
                                               std::string_view language) {
  const std::string_view trimmed = uni::trim(transcript);
  if (trimmed.empty()) return vq::fail("empty transcript");
  VQ_TRY(system, chat_message("system", summary_system_text(language), "sys msg"));
  VQ_TRY(user, chat_message("user", trimmed, "user msg"));
  VQ_TRY(prompt, prompt_tokens_of(engine, {std::move(system), std::move(user)}));
  if (prompt.empty() || prompt.size() > SUMMARY_PROMPT_MAX) return vq::fail(out_of_range(prompt.size()));
  VQ_TRY_VOID(engine.prefill(prompt));
  // The token that reaches the cap ends the reply undecoded: the context has no room after it.
  VQ_TRY(gen, engine.generate(prompt.size(), SUMMARY_REPLY_CAP, CapEnd::AppendLast));
  TitleSummary parsed = parse_title_summary(without_reasoning(gen.text));
  if (parsed.title.empty()) return vq::fail("no title produced");
  return parsed;
}

vq::Result<std::string> translate_blocking(std::string_view text, std::string_view first_language,
                                           std::string_view second_language) {
  if (uni::trim(text).empty()) return std::string();
  return with_resident_engine<std::string>([&](PromptEngine& engine) {
    return translate_with_engine(engine, text, first_language, second_language);
  });
}

vq::Result<TitleSummary> summarize_blocking(std::string_view transcript, std::string_view language) {
  if (uni::trim(transcript).empty()) return vq::fail("empty transcript");
  return with_resident_engine<TitleSummary>(
      [&](PromptEngine& engine) { return summarize_with_engine(engine, transcript, language); });
}

TranslationFuture translate(std::string text, std::string first_language, std::string second_language) {
  return model_worker().spawn_blocking(
      [text = std::move(text), first = std::move(first_language), second = std::move(second_language)] {
        return translate_blocking(text, first, second);
      });
}

SummaryFuture summarize(std::string transcript, std::string language) {
  return model_worker().spawn_blocking([transcript = std::move(transcript), language = std::move(language)] {
    return summarize_blocking(transcript, language);
  });
}

}  // namespace local_llm
