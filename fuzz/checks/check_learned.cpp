// Fields: text, rules (one per line "observed=canonical"; a leading "!" marks an automatic rule, a leading
// "@" one limited to the application "app"), the receiving application ("" = unknown), vocabulary words
// (one per line), flags (bit 0: with the pack).
#include <algorithm>

#include "checks.hpp"
#include "fuzz_pack.hpp"
#include "fuzz_support.hpp"
#include "voxquill/corrections.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

namespace {

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

void check_learned(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view text = in.text();
  const std::string_view rule_text = in.text();
  const std::string_view app = in.text();
  const std::string_view word_text = in.text();
  const uint8_t flags = in.byte();
  const lexicon::Lexicon* lex = (flags & 1) ? &fuzz_support::fuzz_pack() : nullptr;

  std::vector<corrections::LearnedCorrection> rules;
  for (std::string line : lines_of(rule_text)) {
    corrections::LearnedCorrection r;
    r.confirmed_count = 1;
    if (line.starts_with("!")) {
      r.automatic = true;
      line.erase(0, 1);
    }
    if (line.starts_with("@")) {
      r.bundle_id = "app";
      line.erase(0, 1);
    }
    const size_t eq = line.find('=');
    r.observed = line.substr(0, eq);
    r.canonical = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (r.observed.size() % 5 == 4) r.confirmed_count = 0;
    rules.push_back(std::move(r));
  }
  const std::vector<std::string> words = lines_of(word_text);
  const bool ok = fuzz_support::all_valid({text, rule_text, app, word_text});
  const std::optional<std::string_view> bundle =
      app.empty() ? std::nullopt : std::optional<std::string_view>(app);

  const std::string out = corrections::apply_learned_corrections(lex, text, bundle, rules);
  if (ok)
    FUZZ_EXPECT(fuzz_support::valid(out), show(text) + " rules " + show(rule_text) + " -> " + show(out));
  if (rules.empty()) FUZZ_EXPECT(out == text, show(text));

  // Suspects: at most two, in text order, each naming exactly the bytes it covers, on character boundaries.
  const auto suspects = corrections::detect_candidate_suspects(lex, text, words, rules);
  FUZZ_EXPECT(suspects.size() <= corrections::MAX_SUSPECTS, show(text));
  size_t last_end = 0;
  for (const auto& s : suspects) {
    const std::string ctx = show(text) + " suspect " + show(s.observed) + " [" + std::to_string(s.start) +
                            "," + std::to_string(s.end) + ") -> " + show(s.candidate);
    FUZZ_EXPECT(s.start < s.end && s.end <= text.size(), ctx);
    FUZZ_EXPECT(s.start >= last_end, ctx);
    FUZZ_EXPECT(text.substr(s.start, s.end - s.start) == s.observed, ctx);
    if (ok) {
      FUZZ_EXPECT(u::is_char_boundary(text, s.start) && u::is_char_boundary(text, s.end), ctx);
      FUZZ_EXPECT(fuzz_support::valid(s.candidate) && !s.candidate.empty(), ctx);
    }
    last_end = s.end;
  }

  FUZZ_EXPECT(corrections::normalize(text).size() == text.size(), show(text));
  const std::string core = corrections::name_core(text);
  if (ok) FUZZ_EXPECT(fuzz_support::valid(core) && core.size() <= text.size(), show(text));
}

}  // namespace fuzz_checks
