// Fields: text.
#include "checks.hpp"
#include "fuzz_pack.hpp"
#include "fuzz_support.hpp"
#include "voxquill/disfluency.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::is_subsequence;
using fuzz_support::show;

void check_disfluency(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view text = in.text();
  const lexicon::Lexicon* lex = &fuzz_support::fuzz_pack();
  const std::u32string chars = u::decode(text);

  // Without a pack nothing changes; with one, the clean-up only ever removes characters.
  FUZZ_EXPECT(disfluency::clean(nullptr, text) == text, show(text));
  const std::string out = disfluency::clean(lex, text);
  const std::string ctx = show(text) + " -> " + show(out);
  FUZZ_EXPECT(fuzz_support::valid(out), ctx);
  FUZZ_EXPECT(is_subsequence(u::decode(out), chars), ctx);

  // Each stage on its own removes only, and the stripped marks stay one per character.
  const disfluency::Stripped stripped = disfluency::strip_fillers(lex, chars);
  FUZZ_EXPECT(stripped.after_filler.size() == stripped.chars.size(), ctx);
  FUZZ_EXPECT(is_subsequence(stripped.chars, chars), ctx + " strip");
  const std::u32string joined = disfluency::join_split_words(lex, stripped);
  FUZZ_EXPECT(is_subsequence(joined, stripped.chars), ctx + " join");
  const std::u32string stutters = disfluency::collapse_stutters(joined);
  FUZZ_EXPECT(is_subsequence(stutters, joined), ctx + " stutters");
  const std::u32string doubles = disfluency::collapse_doubles(lex, stutters);
  FUZZ_EXPECT(is_subsequence(doubles, stutters), ctx + " doubles");
  const std::u32string phrases = disfluency::collapse_phrases(lex, doubles);
  FUZZ_EXPECT(is_subsequence(phrases, doubles), ctx + " phrases");
  FUZZ_EXPECT(u::encode(phrases) == out, ctx + " stages");

  const std::string repeats = disfluency::collapse_repeats_loaded(text);
  FUZZ_EXPECT(fuzz_support::valid(repeats) && is_subsequence(u::decode(repeats), chars),
              show(text) + " repeats");

  // The word segmentation covers the run in order.
  const auto words = disfluency::segment_run(lex, chars);
  size_t at = 0;
  for (const auto& w : words) {
    FUZZ_EXPECT(w.start == at && w.len >= 1 && w.len <= 5, show(text));
    at += w.len;
  }
  FUZZ_EXPECT(at == chars.size(), show(text));
  (void)disfluency::zh_hit(lex, text);
}

}  // namespace fuzz_checks
