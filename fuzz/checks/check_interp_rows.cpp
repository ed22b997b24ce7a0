// Fields: text a, text b, n (one byte).
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/commit.hpp"
#include "voxquill/interp.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

namespace {

// The text as compared across joins: no White_Space, ASCII letters lower-cased.
std::string squeezed(std::string_view text) {
  return u::ascii_lower(fuzz_support::without_white_space(text));
}

}  // namespace

void check_interp_rows(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::string_view a = in.text();
  const std::string_view b = in.text();
  const size_t n = in.byte();
  const bool ok = fuzz_support::all_valid({a, b});

  // Tidying only drops and inserts U+0020.
  const std::string tidy = interp::tidy_display(a);
  if (ok) {
    FUZZ_EXPECT(fuzz_support::valid(tidy), show(a) + " -> " + show(tidy));
    FUZZ_EXPECT(fuzz_support::without_spaces(tidy) == fuzz_support::without_spaces(a),
                show(a) + " -> " + show(tidy));
  }

  // The pieces of a split are trimmed, non-empty and together hold every other character in order.
  const std::vector<std::string> pieces = interp::split_sentences(a);
  std::string joined;
  for (const std::string& p : pieces) {
    FUZZ_EXPECT(!p.empty() && u::trim(p) == p, show(a) + " piece " + show(p));
    if (ok) FUZZ_EXPECT(fuzz_support::valid(p), show(a) + " piece " + show(p));
    joined += p;
  }
  if (ok)
    FUZZ_EXPECT(fuzz_support::without_white_space(joined) == fuzz_support::without_white_space(a), show(a));

  // The complete-sentence prefix is a leading part of the text (up to spaces and the case of a letter
  // after a sentence end).
  const std::string prefix = interp::complete_sentence_prefix(a);
  if (ok) {
    FUZZ_EXPECT(fuzz_support::valid(prefix), show(a) + " -> " + show(prefix));
    FUZZ_EXPECT(squeezed(a).starts_with(squeezed(prefix)), show(a) + " -> " + show(prefix));
  }

  // Removing a locked prefix keeps a tail of the text, and answers nothing only when there are fewer than n
  // core characters.
  const auto stripped = interp::strip_locked_prefix(a, n);
  if (stripped) {
    FUZZ_EXPECT(stripped->size() <= a.size() && a.substr(a.size() - stripped->size()) == *stripped,
                show(a) + " n=" + std::to_string(n) + " -> " + show(*stripped));
    if (ok) FUZZ_EXPECT(fuzz_support::valid(*stripped), show(a) + " -> " + show(*stripped));
    if (n == 0) FUZZ_EXPECT(*stripped == a, show(a));
  } else {
    FUZZ_EXPECT(n > 0 && commit::core_count(a) < n, show(a) + " n=" + std::to_string(n));
  }

  // Joining keeps the first row whole and adds the second after at most one space.
  const std::string row = interp::join_rows(a, b);
  FUZZ_EXPECT(row.starts_with(a), show(a) + " + " + show(b) + " -> " + show(row));
  FUZZ_EXPECT(row.size() == a.size() + b.size() || (row.size() == a.size() + b.size() + 1 && !a.empty()),
              show(a) + " + " + show(b) + " -> " + show(row));
  if (ok) {
    FUZZ_EXPECT(fuzz_support::valid(row), show(a) + " + " + show(b) + " -> " + show(row));
    FUZZ_EXPECT(squeezed(row) == squeezed(std::string(a) + std::string(b)), show(a) + " + " + show(b));
  }
}

}  // namespace fuzz_checks
