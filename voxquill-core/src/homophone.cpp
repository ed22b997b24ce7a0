// Homophone reconciliation of a model's rewrite against the text it was given.

#include "voxquill/homophone.hpp"

#include <algorithm>

#include "voxquill/align.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/lexicon_provenance.hpp"
#include "voxquill/pinyin.hpp"
#include "voxquill/polish.hpp"
#include "voxquill/unicode.hpp"

namespace homophone {
namespace uni = vq::unicode;
using align::Gap;
using lexicon::VocabularyTerm;

namespace {

bool is_han(char32_t c) { return lexicon::is_cjk(c); }

// A gap that deleted a stretch of raw text holding punctuation or symbols: its raw side is at least three
// characters longer than its rewritten side, and holds a character that is neither alphanumeric nor white
// space.
struct PunctuatedDeletion {
  size_t gap = 0;
  std::u32string_view raw;
};

// The decision taken for one gap.
struct Op {
  bool candidate = false;  // a Han replacement of one or two characters by as many Han characters
  bool revert = false;     // the gap's own decision to bring the raw characters back
  bool invention = false;  // the rewritten side holds a character without provenance
};

std::u32string_view side(std::u32string_view s, size_t from, size_t to) { return s.substr(from, to - from); }

bool all_han(std::u32string_view s) { return std::all_of(s.begin(), s.end(), is_han); }

// For each raw position, whether an occurrence of a vocabulary term (plain equality, every occurrence,
// overlapping ones included) covers it.
std::vector<bool> vocabulary_cover(std::u32string_view a, const std::vector<VocabularyTerm>& vocabulary) {
  std::vector<int> starts(a.size() + 1, 0);
  for (const VocabularyTerm& term : vocabulary) {
    const size_t n = term.chars.size();
    if (n == 0 || n > a.size()) continue;
    for (size_t s = a.find(term.chars); s != std::u32string_view::npos; s = a.find(term.chars, s + 1)) {
      ++starts[s];
      --starts[s + n];
    }
  }
  std::vector<bool> covered(a.size());
  int depth = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    depth += starts[i];
    covered[i] = depth > 0;
  }
  return covered;
}

// A word of `length` characters starting at `start` in a segmentation.
bool has_word(const lexicon::Segmentation& words, size_t start, size_t length) {
  return std::any_of(words.begin(), words.end(),
                     [&](const lexicon::Segment& w) { return w.start == start && w.len == length; });
}

}  // namespace

std::string_view log_label(HomophoneEditKind kind) {
  switch (kind) {
    case HomophoneEditKind::Homophone:
      return "kept";
    case HomophoneEditKind::Reverted:
      return "reverted";
    case HomophoneEditKind::Repair:
      return "repair";
    case HomophoneEditKind::Invention:
      return "invention";
  }
  return "kept";
}

std::string_view stored_name(HomophoneEditKind kind) { return vq::json::enum_name(kind, EDIT_KIND_NAMES); }

std::pair<std::string, std::vector<HomophoneEdit>> reconcile(const lexicon::Lexicon* lex,
                                                             std::string_view raw, std::string_view rewritten,
                                                             uint8_t level,
                                                             const std::vector<VocabularyTerm>& vocabulary) {
  lexicon::ProvenanceRaw prepared(lex, raw, vocabulary);
  return reconcile(prepared, rewritten, level);
}

std::pair<std::string, std::vector<HomophoneEdit>> reconcile(lexicon::ProvenanceRaw& prepared,
                                                             std::string_view rewritten, uint8_t level) {
  const lexicon::Lexicon* lex = prepared.lexicon();
  const std::string_view raw = prepared.raw();
  const std::vector<VocabularyTerm>& vocabulary = prepared.vocabulary();
  if (raw == rewritten) return {std::string(rewritten), {}};
  const std::u32string a = uni::decode(raw);
  std::u32string b = uni::decode(rewritten);
  if (a.size() > MAX_CHARS || b.size() > MAX_CHARS) return {std::string(rewritten), {}};

  const std::vector<Gap> gaps = align::all_gaps(a, b);

  std::vector<PunctuatedDeletion> deletions;
  for (size_t k = 0; k < gaps.size(); ++k) {
    const Gap& g = gaps[k];
    const size_t a_len = g.a_end - g.a_start;
    const size_t b_len = g.b_end - g.b_start;
    if (a_len < b_len + 3) continue;
    const std::u32string_view gone = side(a, g.a_start, g.a_end);
    const bool punctuated = std::any_of(gone.begin(), gone.end(), [](char32_t c) {
      return !uni::is_alphanumeric(c) && !uni::is_white_space(c);
    });
    if (punctuated) deletions.push_back({k, gone});
  }

  // At the dictation level: which rewritten characters are backed by the raw text or the vocabulary.
  std::optional<std::vector<bool>> backed;
  if (level == polish::LEVEL_DICTATION) backed = prepared.provenance_mask(rewritten, true);

  const std::vector<bool> in_term = vocabulary_cover(a, vocabulary);
  std::optional<lexicon::Segmentation> b_words;
  std::optional<lexicon::Segmentation> a_words;

  std::vector<std::optional<Op>> ops(gaps.size());
  // For a gap moved to a deletion: the index of that deletion's gap.
  std::vector<std::optional<size_t>> moved_to(gaps.size());

  for (size_t k = 0; k < gaps.size(); ++k) {
    const Gap& g = gaps[k];
    const size_t a_len = g.a_end - g.a_start;
    const size_t b_len = g.b_end - g.b_start;

    if (a_len != b_len) {
      Op op;
      if (backed) {
        op.invention = std::any_of(backed->begin() + static_cast<std::ptrdiff_t>(g.b_start),
                                   backed->begin() + static_cast<std::ptrdiff_t>(g.b_end),
                                   [](bool flag) { return !flag; });
      }
      op.revert = op.invention;
      ops[k] = op;
      continue;
    }
    const size_t len = a_len;
    if (len < 1 || len > 2 || !all_han(side(a, g.a_start, g.a_end)) ||
        !all_han(side(b, g.b_start, g.b_end))) {
      continue;
    }

    // Taken from text the model deleted further on? The new character with the one before it (or the new
    // characters themselves) must appear inside a later punctuated deletion.
    if (level != polish::LEVEL_STRICT) {
      const std::u32string_view window = (len == 1 && g.b_start > 0) ? side(b, g.b_start - 1, g.b_start + 1)
                                                                     : side(b, g.b_start, g.b_start + len);
      for (const PunctuatedDeletion& d : deletions) {
        if (gaps[d.gap].a_start >= g.a_end && d.raw.find(window) != std::u32string_view::npos) {
          moved_to[k] = d.gap;
          break;
        }
      }
    }

    Op op;
    op.candidate = true;
    if (std::any_of(in_term.begin() + static_cast<std::ptrdiff_t>(g.a_start),
                    in_term.begin() + static_cast<std::ptrdiff_t>(g.a_end), [](bool t) { return t; })) {
      op.revert = true;
    } else if (moved_to[k]) {
      op.revert = false;
    } else {
      bool sounds_alike = true;
      for (size_t i = 0; i < len && sounds_alike; ++i) {
        sounds_alike = lexicon::confusable_pinyin(lex, a[g.a_start + i], b[g.b_start + i]);
      }
      if (sounds_alike) {
        op.revert = false;
      } else if (level == polish::LEVEL_DICTATION) {
        if (!b_words) b_words = lexicon::fmm_words(lex, b, vocabulary);
        bool whole_words = has_word(*b_words, g.b_start, len);
        if (whole_words) {
          if (!a_words) a_words = lexicon::fmm_words(lex, a, vocabulary);
          whole_words = has_word(*a_words, g.a_start, len);
        }
        op.revert = !whole_words;
      } else {
        op.revert = true;
      }
    }
    ops[k] = op;
  }

  // Clusters: gaps at most one matched character apart, and a moved gap with the deletion it was taken from.
  // Merging relabels the whole group with the larger label to the smaller one.
  std::vector<size_t> label(gaps.size());
  for (size_t k = 0; k < gaps.size(); ++k) label[k] = k;
  auto merge = [&label](size_t x, size_t y) {
    const size_t lo = std::min(label[x], label[y]);
    const size_t hi = std::max(label[x], label[y]);
    if (lo == hi) return;
    for (size_t& l : label) {
      if (l == hi) l = lo;
    }
  };
  for (size_t k = 1; k < gaps.size(); ++k) {
    if (gaps[k].a_start - gaps[k - 1].a_end <= 1) merge(k - 1, k);
  }
  for (size_t k = 0; k < gaps.size(); ++k) {
    if (moved_to[k]) merge(k, *moved_to[k]);
  }

  // A cluster is restored when one of its gaps is undone on its own account and it holds a deletion.
  std::vector<bool> has_revert(gaps.size(), false);
  std::vector<bool> has_deletion(gaps.size(), false);
  for (size_t k = 0; k < gaps.size(); ++k) {
    if (ops[k] && ops[k]->revert) has_revert[label[k]] = true;
  }
  for (const PunctuatedDeletion& d : deletions) has_deletion[label[d.gap]] = true;

  std::vector<HomophoneEdit> candidates;
  std::vector<HomophoneEdit> others;
  std::vector<size_t> undone;
  for (size_t k = 0; k < gaps.size(); ++k) {
    if (!ops[k]) continue;
    const Op& op = *ops[k];
    const Gap& g = gaps[k];
    const bool undo = op.revert || (has_revert[label[k]] && has_deletion[label[k]]);
    const HomophoneEditKind kind = !undo          ? HomophoneEditKind::Homophone
                                   : op.invention ? HomophoneEditKind::Invention
                                                  : HomophoneEditKind::Reverted;
    HomophoneEdit edit{uni::encode(std::u32string(side(a, g.a_start, g.a_end))),
                       uni::encode(std::u32string(side(b, g.b_start, g.b_end))), kind};
    if (op.candidate) {
      candidates.push_back(std::move(edit));
    } else if (undo) {
      others.push_back(std::move(edit));
    }
    if (undo) undone.push_back(k);
  }

  for (auto it = undone.rbegin(); it != undone.rend(); ++it) {
    const Gap& g = gaps[*it];
    b.replace(g.b_start, g.b_end - g.b_start, a, g.a_start, g.a_end - g.a_start);
  }

  candidates.insert(candidates.end(), std::make_move_iterator(others.begin()),
                    std::make_move_iterator(others.end()));
  return {uni::encode(b), std::move(candidates)};
}

std::pair<std::string, std::vector<HomophoneEdit>> reconcile(std::string_view raw, std::string_view rewritten,
                                                             uint8_t level,
                                                             const std::vector<VocabularyTerm>& vocabulary) {
  return reconcile(lexicon::current(), raw, rewritten, level, vocabulary);
}

std::optional<std::string> log_line(const std::vector<HomophoneEdit>& edits) {
  if (edits.empty()) return std::nullopt;
  std::string line = "Homophone: ";
  for (size_t i = 0; i < edits.size(); ++i) {
    if (i > 0) line += "; ";
    line += edits[i].from;
    line += "→";
    line += edits[i].to;
    line += ' ';
    line += log_label(edits[i].kind);
  }
  return line;
}

bool log_edits(const std::vector<HomophoneEdit>& edits) {
  const std::optional<std::string> line = log_line(edits);
  if (!line) return false;
  // A model that rewrote everything makes one edit per gap: the log keeps the line's start.
  vq::diag::line("homophone", vq::unicode::prefix_chars(*line, LOG_LINE_MAX_CHARS));
  return true;
}

}  // namespace homophone

namespace vq::json {

Result<homophone::HomophoneEdit> Codec<homophone::HomophoneEdit>::read(const Value& v) {
  VQ_TRY(r, RecordReader::open(v, "struct HomophoneEdit", RecordReader::Forms::ObjectOnly));
  VQ_TRY(from, r.required<std::string>("from"));
  VQ_TRY(to, r.required<std::string>("to"));
  VQ_TRY(kind, r.custom("kind", [](const Value& k) { return read_enum(k, homophone::EDIT_KIND_NAMES); }));
  VQ_TRY_VOID(r.finish());
  return homophone::HomophoneEdit{std::move(from), std::move(to), kind};
}

Value Codec<homophone::HomophoneEdit>::write(const homophone::HomophoneEdit& edit) {
  Value v = Value::object();
  v["from"] = edit.from;
  v["to"] = edit.to;
  v["kind"] = std::string(homophone::stored_name(edit.kind));
  return v;
}

}  // namespace vq::json
