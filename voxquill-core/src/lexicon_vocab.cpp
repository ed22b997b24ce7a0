// The user's glossary and the pack's bias terms turned into the vocabulary lists for speech engines and
// language models, and the vocabulary paragraph for a local model's prompt. Rebuilt on every call, so a
// changed glossary takes effect at once.

#include <algorithm>

#include "lexicon_internal.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"

namespace lexicon {
namespace uni = vq::unicode;

namespace {

bool is_entry_separator(char32_t c) {
  return c == U'\n' || c == U',' || c == U';' || c == U'\uFF0C' || c == U'\uFF1B';
}

void add_entry(UserEntries& out, std::string_view piece) {
  const std::string_view entry = uni::trim(piece);
  if (entry.empty()) return;
  auto rule = detail::split_rule(entry);
  if (!rule) {
    out.terms.emplace_back(entry);
    return;
  }
  if (rule->first.empty() || rule->second.empty()) return;
  out.terms.push_back(rule->second);
  out.rules.push_back(std::move(*rule));
}

}  // namespace

std::string VocabularyTerm::text() const { return uni::encode(chars); }

bool contains_cjk(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (is_cjk(uni::decode_at(text, pos))) return true;
  }
  return false;
}

UserEntries parse_user_entries(std::string_view text) {
  UserEntries out;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_entry_separator(uni::decode_at(text, pos))) {
      add_entry(out, text.substr(start, at - start));
      start = pos;
    }
  }
  add_entry(out, text.substr(start));
  return out;
}

std::string bias_terms_capped(const Lexicon* lex, std::string_view glossary, size_t cap) {
  std::vector<std::string> list = parse_user_entries(glossary).terms;
  if (lex != nullptr) {
    for (const auto& bias : lex->bias_terms) {
      if (list.size() >= cap) break;
      const bool listed = std::any_of(
          list.begin(), list.end(), [&](const std::string& t) { return uni::eq_ignore_ascii_case(t, bias); });
      if (!listed) list.push_back(bias);
    }
  }
  if (list.size() > cap) list.resize(cap);
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += list[i];
  }
  return out;
}

std::string engine_hotwords(const Lexicon* lex, const LexiconUserConfig& config) {
  return bias_terms_capped(lex, config.vocabulary, ENGINE_HOTWORD_CAP);
}

std::string llm_vocab(const Lexicon* lex, const LexiconUserConfig& config) {
  return bias_terms_capped(lex, config.vocabulary, LLM_VOCAB_CAP);
}

std::vector<VocabularyTerm> llm_vocab_terms(const Lexicon* lex, const LexiconUserConfig& config) {
  const std::string joined = bias_terms_capped(lex, config.vocabulary, LLM_VOCAB_CAP);
  std::vector<VocabularyTerm> terms;
  size_t start = 0;
  for (;;) {
    const size_t comma = joined.find(',', start);
    const std::string_view piece = uni::trim(std::string_view(joined).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!piece.empty()) terms.push_back(VocabularyTerm{uni::decode(piece)});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return terms;
}

std::string vocab_hint(const Lexicon* lex, const LexiconUserConfig& config, std::string_view prompt) {
  const std::string vocabulary = bias_terms_capped(lex, config.vocabulary, LLM_VOCAB_CAP);
  std::string out(prompt);
  if (vocabulary.empty()) return out;
  out += '\n';
  out += VOCAB_HINT_LABEL;
  out += vocabulary;
  out += '\n';
  out += VOCAB_HINT_RULE;
  return out;
}

std::string engine_hotwords() { return engine_hotwords(current(), current_user_config()); }
std::string llm_vocab() { return llm_vocab(current(), current_user_config()); }
std::vector<VocabularyTerm> llm_vocab_terms() { return llm_vocab_terms(current(), current_user_config()); }
std::string vocab_hint(std::string_view prompt) {
  return vocab_hint(current(), current_user_config(), prompt);
}

}  // namespace lexicon
