// Local translation and summary for live translation: one utterance translated between the two languages
// of a session, and a finished session's title and summary. Each runs one prompt through the loaded model
// with greedy generation and cleans the reply; neither passes the polish's output gate.
//
// Both hold the inference lock for their whole run (a translation waits behind a running polish or load,
// and the other way round) and run on the blocking pool when called through `translate` / `summarize`.
// Consecutive translations into one language share their system text and example turns, which the prefix
// cache keeps decoded. Every failure leaves the model loaded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime/blocking_pool.hpp"
#include "polish/local_llm/prompt_engine.hpp"
#include "voxquill/result.hpp"

namespace local_llm {

// Prompt sizes in tokens: a translation prompt must hold fewer, a summary prompt at most this many.
inline constexpr size_t TRANSLATION_PROMPT_LIMIT = 2048;
inline constexpr size_t SUMMARY_PROMPT_MAX = 3840;
inline constexpr size_t SUMMARY_REPLY_CAP = 256;
inline constexpr size_t SUMMARY_TITLE_CHARS = 60;

struct TitleSummary {
  std::string title;
  std::string summary;

  friend bool operator==(const TitleSummary&, const TitleSummary&) = default;
};

using TranslationFuture = runtime::BlockingFuture<vq::Result<std::string>>;
using SummaryFuture = runtime::BlockingFuture<vq::Result<TitleSummary>>;

// `translate_blocking` / `summarize_blocking` on the blocking pool.
TranslationFuture translate(std::string text, std::string first_language, std::string second_language);
SummaryFuture summarize(std::string transcript, std::string language);

// The translation of `text` into whichever of the two languages it is not in. A white-space-only text
// gives the empty text at once, without the model; "model not loaded" when none is resident.
vq::Result<std::string> translate_blocking(std::string_view text, std::string_view first_language,
                                           std::string_view second_language);
// A title (at most 60 characters) and a summary of the transcript, written in `language`.
vq::Result<TitleSummary> summarize_blocking(std::string_view transcript, std::string_view language);

// The same over any engine; the caller holds what the engine needs.
vq::Result<std::string> translate_with_engine(PromptEngine& engine, std::string_view text,
                                              std::string_view first_language,
                                              std::string_view second_language);
vq::Result<TitleSummary> summarize_with_engine(PromptEngine& engine, std::string_view transcript,
                                               std::string_view language);

// The messages of a translation request into `target`: the system text, the example turn for the target
// (a "Chinese" target and an "English" one have one; other targets none), then the utterance.
vq::Result<std::vector<ChatMessage>> translation_messages(std::string_view utterance,
                                                          std::string_view target);
// The summary's system text for `language`.
std::string summary_system_text(std::string_view language);

// Generation cap of a translation of `chars` characters: 6 tokens a character, within [128, 1500].
size_t translation_cap(size_t chars);

// The text without one leading label ("Translation:", "翻译：", ...; ASCII case ignored), start-trimmed.
std::string strip_translation_prefix(std::string_view text);
// The trimmed text without one pair of wrapping ASCII double quotes or apostrophes, or 「」 or 『』.
std::string strip_wrapping_quotes(std::string_view text);
// The title and summary of a summary reply (labelled lines, else the first line and the rest).
TitleSummary parse_title_summary(std::string_view text);

}  // namespace local_llm
