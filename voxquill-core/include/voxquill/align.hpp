// Character alignment by longest common subsequence (LCS). `lcs_table_by` builds the bare LCS table under a
// sameness test chosen by the caller; `all_gaps` aligns under plain equality and lists the stretches where
// the two sequences differ. Indices and lengths count characters (Unicode scalar values); ranges are
// half-open. Pure functions, safe from any thread.
//
// Cost: the table has (n + 1) × (m + 1) 16-bit cells and takes as many steps to fill. Callers keep both
// sequences at 2,000 characters or fewer (about 4 million cells, 8 MB); the 16-bit counts cannot overflow
// before a table would need more than 8 GiB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace align {

// One stretch where the aligned sequences differ: [a_start, a_end) of a stands where [b_start, b_end) of b
// stands. Either side may be empty, never both.
struct Gap {
  size_t a_start = 0;
  size_t a_end = 0;
  size_t b_start = 0;
  size_t b_end = 0;

  friend bool operator==(const Gap&, const Gap&) = default;
};

// The LCS table of sequences of lengths n and m: cell (i, j), 0 ≤ i ≤ n, 0 ≤ j ≤ m, is the length of the
// longest common subsequence of the first i characters of a and the first j characters of b. Stored as one
// flat row-major array.
struct LcsTable {
  size_t n = 0;
  size_t m = 0;
  std::vector<uint16_t> cells;  // (n + 1) × (m + 1)

  uint16_t at(size_t i, size_t j) const { return cells[i * (m + 1) + j]; }
  // The LCS length of the whole sequences.
  uint16_t last() const { return cells.back(); }
};

// The LCS table of a and b where a pair counts as common when `same(a[i], b[j])` holds. Row 0 and column 0
// are 0; cell (i, j) is cell (i − 1, j − 1) + 1 when same(a[i − 1], b[j − 1]), else the larger of
// cell (i − 1, j) and cell (i, j − 1).
template <class Same>
LcsTable lcs_table_by(std::u32string_view a, std::u32string_view b, Same&& same) {
  LcsTable t;
  t.n = a.size();
  t.m = b.size();
  const size_t w = t.m + 1;
  t.cells.assign((t.n + 1) * w, 0);
  for (size_t i = 1; i <= t.n; ++i) {
    uint16_t* row = t.cells.data() + i * w;
    const uint16_t* up = row - w;
    const char32_t ca = a[i - 1];
    for (size_t j = 1; j <= t.m; ++j) {
      if (same(ca, b[j - 1])) {
        row[j] = static_cast<uint16_t>(up[j - 1] + 1);
      } else {
        row[j] = up[j] > row[j - 1] ? up[j] : row[j - 1];
      }
    }
  }
  return t;
}

// The gaps of the LCS alignment of a and b under plain character equality, in ascending order in both
// sequences, separated by at least one matched pair. The walk back from the end prefers stepping back in a
// on a tie, so for a = "ab", b = "ba" the two a's are matched.
std::vector<Gap> all_gaps(std::u32string_view a, std::u32string_view b);

}  // namespace align
