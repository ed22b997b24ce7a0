// Fields: newer, older, locked, n (one byte).
#include <algorithm>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/stability.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_stream_text(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view newer = in.text();
  const std::string_view older = in.text();
  const std::string_view locked = in.text();
  const size_t n = in.byte();
  const bool ok = fuzz_support::all_valid({newer, older, locked});

  FUZZ_EXPECT(commit::core_count(newer) <= u::char_count(newer), show(newer));

  const size_t common = commit::common_prefix_chars(newer, older);
  FUZZ_EXPECT(common <= std::min(u::char_count(newer), u::char_count(older)),
              show(newer) + " " + show(older));
  FUZZ_EXPECT(common == commit::common_prefix_chars(older, newer), show(newer) + " " + show(older));
  FUZZ_EXPECT(commit::common_prefix_chars(newer, newer) == u::char_count(newer), show(newer));

  const size_t held = commit::digit_holdback(newer, n);
  FUZZ_EXPECT(held <= std::min(n, u::char_count(newer)), show(newer) + " n=" + std::to_string(n));

  if (const auto advanced = commit::try_advance(older, locked, newer)) {
    const std::string& a = *advanced;
    const std::string ctx = show(older) + " " + show(locked) + " " + show(newer) + " -> " + show(a);
    // The new locked text is a leading part of the newest partial that still continues the old one.
    FUZZ_EXPECT(newer.substr(0, a.size()) == a, ctx);
    FUZZ_EXPECT(commit::core_count(a) > commit::core_count(locked), ctx);
    FUZZ_EXPECT(u::char_count(a) >= u::char_count(locked), ctx);
    FUZZ_EXPECT(stability::core_starts_with(a, locked), ctx);
    if (ok) FUZZ_EXPECT(fuzz_support::valid(a), ctx);
  }

  // Sentence ends: only at character boundaries, and an end at the very end of the trimmed text is also an
  // end of the whole text.
  for (size_t i = 0; i <= newer.size() + 1; ++i) {
    const bool at = commit::ends_sentence_at(newer, i);
    if (at) FUZZ_EXPECT(i > 0 && i <= newer.size() && u::is_char_boundary(newer, i), show(newer));
  }
  if (ok) {
    const std::string_view t = u::trim_end(newer);
    if (commit::ends_sentence_at(t, t.size())) FUZZ_EXPECT(commit::ends_sentence(newer), show(newer));
  }

  FUZZ_EXPECT(stability::core_starts_with(newer, ""), show(newer));
  FUZZ_EXPECT(stability::core_starts_with(newer, newer), show(newer));
  if (ok && stability::core_starts_with(newer, older) && stability::core_starts_with(older, locked))
    FUZZ_EXPECT(stability::core_starts_with(newer, locked),
                show(newer) + " " + show(older) + " " + show(locked));

  // The overlap cut keeps a tail of the next text, byte for byte.
  const std::string cut = stability::strip_prev_overlap(older, newer);
  FUZZ_EXPECT(cut.size() <= newer.size() && newer.substr(newer.size() - cut.size()) == cut,
              show(older) + " " + show(newer) + " -> " + show(cut));
  if (ok) FUZZ_EXPECT(fuzz_support::valid(cut), show(older) + " " + show(newer) + " -> " + show(cut));
}

}  // namespace fuzz_checks
