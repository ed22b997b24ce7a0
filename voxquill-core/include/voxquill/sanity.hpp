// Plain-text checks of what language models and recognizers return: whether a rewrite reads as an answer to
// what was dictated, whether a translation is a refusal, the scrubbing of recognizer artefacts (language
// tags, bracketed sound notes, music notes) and the taming of shouted capitals in live previews. Pure
// functions that never fail; safe from any thread (the token tables are built once, on first use).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/lexicon.hpp"

namespace sanity {

// The maximal runs of ASCII letters and digits of a text, in order.
std::vector<std::string> en_tokens(std::string_view text);

// The sourced-character count of an output against its raw text (every output character tested, not only
// content), as the overlap measure of the provenance module computes it with the vocabulary in effect.
using SourcedCount = std::function<uint64_t(std::string_view raw, std::string_view output)>;

// The answer test: true when `output` reads as a reply to `raw` (a question left unanswered as a question, or
// a request carried out) rather than a rewrite of it. `sourced` is asked only when the length and overlap of
// a request's output decide the case.
bool looks_like_answer_with(std::string_view raw, std::string_view output, const SourcedCount& sourced);

// The answer test with the provenance module's overlap count (every output character tested) over the given
// pack (may be null) and vocabulary; the second form reads the published pack.
bool looks_like_answer(const lexicon::Lexicon* lex, std::string_view raw, std::string_view output,
                       const std::vector<lexicon::VocabularyTerm>& vocabulary);
bool looks_like_answer(std::string_view raw, std::string_view output,
                       const std::vector<lexicon::VocabularyTerm>& vocabulary);

// True when a model output opens with the model talking about itself or its policies, or apologises within
// its first 30 characters and then says it cannot do the task.
bool looks_like_refusal(std::string_view text);

// Drops everything from the first "<|" on, short bracketed notes such as （笑声） or [music] (the closer at
// most 40 characters after the opener), and the music notes ♪ ♫; trims the result.
std::string scrub_asr_artifacts(std::string_view text);

// Re-cases a live preview: with `strict`, only a text of at least 8 ASCII letters that is at least 80%
// capitals; without it, any text with an ASCII letter. The text is lower-cased and each sentence's first
// letter capitalised. Full-width punctuation in a text without CJK characters becomes ASCII punctuation
// followed by a space.
std::string tame_preview_caps(std::string_view text, bool strict);

}  // namespace sanity
