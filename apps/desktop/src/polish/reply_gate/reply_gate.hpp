// The judgement of a model's reply that is to replace a transcript, shared by the cloud polish and every
// block of the local polish.
//
// The reply is judged as the model wrote it (cleaned of reasoning and fences) before anything reshapes it:
// it must not read as an answer to the transcript, must keep within the gate's length bounds, must keep
// the transcript's order (no more moved characters than the gate allows), must not open with a chat
// opener the transcript lacks, must not loop, and must not be a refusal. Only a reply that
// passes all of these is reconciled with the transcript (homophone reconciliation), and the reconciled text
// must then pass the gate's provenance and order tests. Reconciling first would let the reconciliation cut
// away what the model added and hand the gate a garbled mix of transcript and reply.
//
// Pure functions that never fail; safe from any thread (they read the set-once lexicon pack).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "voxquill/homophone.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/polish.hpp"

namespace reply_gate {

// Which screen of the reply turned it down (the first in this order), or None.
enum class Screen { None, Answer, Length, Order, Provenance, Opener, Repetition, Refusal };

struct Judgement {
  bool admitted = false;
  Screen screen = Screen::None;  // set when a screen of the raw reply turned it down
  // The reconciled reply when admitted; otherwise what was judged last (the reconciled reply when the
  // overlap tests turned it down, the reply itself when a screen did).
  std::string text;
  std::vector<homophone::HomophoneEdit> edits;  // only when admitted
  // The gate's verdict: when a screen turned the reply down, the verdict on the reply as written (its
  // `admits` as the gate computed it, so it can be true for a reply that the opener, repetition or refusal
  // screen turned down); otherwise the verdict on the reconciled text, answer and length as judged on the
  // reply, `admits` from provenance and order.
  polish::GateVerdict verdict;
};

// `reply` is the cleaned reply, `transcript` the text given to the model; `lex` the pack the gate and the
// reconciliation consult (the second form uses the published one).
Judgement judge_reply(const lexicon::Lexicon* lex, uint8_t level, std::string_view transcript,
                      std::string_view reply, const std::vector<lexicon::VocabularyTerm>& vocabulary);
Judgement judge_reply(uint8_t level, std::string_view transcript, std::string_view reply,
                      const std::vector<lexicon::VocabularyTerm>& vocabulary);

// The chat openers a reply that answers the speaker instead of rewriting the transcript begins with.
inline constexpr std::array<std::string_view, 30> REPLY_OPENERS{
    "好的",   "当然",   "没问题",    "可以",           "当然可以",     "我会",      "我将",    "让我",
    "我来",   "我可以", "以下是",    "这是",           "这里是",       "根据您",    "根据你",  "请提供",
    "请告诉", "请分享", "请给",      "请说明",         "请问",         "Sure",      "Here is", "Here's",
    "I'll",   "I will", "Of course", "Please provide", "Please share", "Could you",
};

// Whether the reply opens with one of the 30 chat openers ("好的", "Sure", "Here is", ...) that the input
// does not contain. An ASCII opener is compared ignoring ASCII case and must occur in the input as a whole
// word; any other opener is compared byte for byte.
bool opens_with_foreign_opener(std::string_view output, std::string_view input);

}  // namespace reply_gate
