// Homophone reconciliation: a language model that rewrites a transcript may also change words the speech
// recognizer got right, or invent text. `reconcile` aligns the model's output with the text the model was
// given, character by character, and decides for every differing stretch whether it stays:
//
// - one or two Han characters replaced by as many Han characters that sound alike stay (the recognition
//   errors the model is meant to fix), and so do replacements taken from text the model deleted further on
//   and, at the dictation level, a whole word replaced by a whole word; other Han replacements are undone;
// - a Han replacement that touches an occurrence of a vocabulary term in the raw text is undone;
// - at the dictation level, inserted or lengthened text without provenance is removed;
// - an undone change brings its whole cluster of neighbouring changes back when that cluster also deleted a
//   stretch of raw text holding punctuation.
//
// Every decision on a Han replacement, and every undone change, is reported as a HomophoneEdit. Pure
// functions, safe from any thread; they only read the published lexicon pack (pinyin and word segmentation).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "voxquill/json.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/lexicon_provenance.hpp"

namespace homophone {

// Texts with more characters than this on either side are returned unchanged, without edits.
inline constexpr size_t MAX_CHARS = 2000;

enum class HomophoneEditKind : uint8_t {
  Homophone = 0,  // a Han replacement that stays in the text
  Reverted = 1,   // a change undone: the raw characters are back
  Repair = 2,     // a repair made elsewhere; reconcile never produces it
  Invention = 3,  // an insertion without provenance, undone
};

// One reported decision. `to` holds the characters as the model wrote them, whatever the decision.
struct HomophoneEdit {
  std::string from;
  std::string to;
  HomophoneEditKind kind = HomophoneEditKind::Homophone;

  friend bool operator==(const HomophoneEdit&, const HomophoneEdit&) = default;
};

// "kept", "reverted", "repair", "invention".
std::string_view log_label(HomophoneEditKind kind);
// The name under which rewrite diagnostics store the kind: "homophone", "reverted", "repair", "invention".
std::string_view stored_name(HomophoneEditKind kind);
inline constexpr std::array<std::pair<HomophoneEditKind, std::string_view>, 4> EDIT_KIND_NAMES{{
    {HomophoneEditKind::Homophone, "homophone"},
    {HomophoneEditKind::Reverted, "reverted"},
    {HomophoneEditKind::Repair, "repair"},
    {HomophoneEditKind::Invention, "invention"},
}};

// The reconciled text and the edits (decisions on Han replacements first, in text order, then the other
// undone changes, in text order). `level` is the output gate's level of the rewrite: 2 for dictation
// polish, 1 for the correction-only rewrite of live-translation rows, 0 for a gate without slack.
// `vocabulary` is the list also given to the model and the gate.
std::pair<std::string, std::vector<HomophoneEdit>> reconcile(
    const lexicon::Lexicon* lex, std::string_view raw, std::string_view rewritten, uint8_t level,
    const std::vector<lexicon::VocabularyTerm>& vocabulary);
// The same against a raw text prepared once (its pack, text and vocabulary), sharing the provenance work
// with the gate's verdicts on the same raw text.
std::pair<std::string, std::vector<HomophoneEdit>> reconcile(lexicon::ProvenanceRaw& prepared,
                                                             std::string_view rewritten, uint8_t level);
// The same with the published pack.
std::pair<std::string, std::vector<HomophoneEdit>> reconcile(
    std::string_view raw, std::string_view rewritten, uint8_t level,
    const std::vector<lexicon::VocabularyTerm>& vocabulary);

// "Homophone: 的→得 kept; 在→再 reverted"; nothing for an empty list.
std::optional<std::string> log_line(const std::vector<HomophoneEdit>& edits);

// Writes log_line's text, when there is one, as the diagnostic line "[homophone] Homophone: ...". Returns
// whether a line was written.
// The line is cut to its first LOG_LINE_MAX_CHARS characters.
inline constexpr size_t LOG_LINE_MAX_CHARS = 300;
bool log_edits(const std::vector<HomophoneEdit>& edits);

}  // namespace homophone

// The diagnostics form of an edit: {"from": ..., "to": ..., "kind": stored name}.
template <>
struct vq::json::Codec<homophone::HomophoneEdit> {
  static vq::Result<homophone::HomophoneEdit> read(const Value& v);
  static Value write(const homophone::HomophoneEdit& edit);
};
