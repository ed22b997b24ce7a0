// Character alignment by longest common subsequence (LCS). `lcs_table_by` builds the bare LCS table under a
// sameness test chosen by the caller; `all_gaps` aligns under plain equality and lists the stretches where
// the two sequences differ. Indices and lengths count characters (Unicode scalar values); ranges are
// half-open. Pure functions, safe from any thread.
//
// Cost: lcs_table_by has (n + 1) × (m + 1) 16-bit cells and takes as many steps to fill. Callers keep both
// sequences at 2,000 characters or fewer (about 4 million cells, 8 MB); the 16-bit counts cannot overflow
// before a table would need more than 8 GiB. all_gaps and lcs_length_by hold the same table as difference
// bits, 64 cells per word (at 2,000 × 2,000 characters 0.5 MB and 64,000 word steps).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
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

// ---- the table as difference bits --------------------------------------------------------------------
//
// Adjacent cells of a row differ by 0 or 1, so row i is fully described by m bits: bit j − 1 is clear
// exactly when cell (i, j) exceeds cell (i, j − 1). Rows in that form are computed 64 columns per word
// operation (Allison and Dix's bit-parallel LCS, in Hyyrö's formulation: V' = (V + (V & M)) | (V & ~M),
// where M marks the columns j whose b[j] is the same as the row's character). This is how all_gaps builds
// its table and how the length alone is computed; the cell values are those of lcs_table_by.

namespace detail {

// Words per row of m columns.
inline size_t lcs_words(size_t m) { return (m + 63) / 64; }

// One row step: V' = (V + (V & M)) | (V & ~M), with the addition carried across words.
inline void lcs_row_step(uint64_t* v, const uint64_t* match, size_t words) {
  uint64_t carry = 0;
  for (size_t w = 0; w < words; ++w) {
    const uint64_t x = v[w];
    const uint64_t u = x & match[w];
    const uint64_t s1 = x + u;
    const uint64_t s2 = s1 + carry;
    carry = (s1 < x || s2 < s1) ? 1 : 0;
    v[w] = s2 | (x & ~match[w]);
  }
}

// Cell (i, j) of the row given by its difference bits: the clear bits among the first j.
inline size_t lcs_cell(const uint64_t* v, size_t j) {
  size_t set = 0;
  const size_t full = j / 64;
  for (size_t w = 0; w < full; ++w) set += static_cast<size_t>(__builtin_popcountll(v[w]));
  if (j % 64 != 0)
    set += static_cast<size_t>(__builtin_popcountll(v[full] & ((uint64_t{1} << (j % 64)) - 1)));
  return j - set;
}

}  // namespace detail

// The length of the longest common subsequence of a and b under `same`: the last cell of
// lcs_table_by(a, b, same), without the table. `same` is asked once per distinct character of a and
// character of b; the rest takes n × m / 64 word steps.
template <class Same>
size_t lcs_length_by(std::u32string_view a, std::u32string_view b, Same&& same) {
  const size_t m = b.size();
  if (a.empty() || m == 0) return 0;
  const size_t words = detail::lcs_words(m);
  // The match columns of each distinct character of a, built on first use.
  std::vector<uint64_t> masks;
  std::vector<std::pair<char32_t, size_t>> seen;  // character → offset into masks, sorted by character
  std::vector<uint64_t> v(words, ~uint64_t{0});
  for (const char32_t ca : a) {
    auto it = std::lower_bound(seen.begin(), seen.end(), ca,
                               [](const std::pair<char32_t, size_t>& e, char32_t c) { return e.first < c; });
    if (it == seen.end() || it->first != ca) {
      const size_t at = masks.size();
      masks.resize(at + words, 0);
      for (size_t j = 0; j < m; ++j)
        if (same(ca, b[j])) masks[at + j / 64] |= uint64_t{1} << (j % 64);
      it = seen.insert(it, {ca, at});
    }
    detail::lcs_row_step(v.data(), masks.data() + it->second, words);
  }
  return detail::lcs_cell(v.data(), m);
}

// The same length when the sameness is given column by column: `a` holds small ids, and bit j % 64 of
// word masks[x × lcs_words(m) + j / 64] is set when id x is the same as character j of the other sequence,
// of m characters (masks holds lcs_words(m) words for every id in a). Filling masks from each column's few
// same ids costs m steps where lcs_length_by asks `same` for every distinct character of a and column.
inline size_t lcs_length_by_columns(std::u32string_view a, const std::vector<uint64_t>& masks, size_t m) {
  if (a.empty() || m == 0) return 0;
  const size_t words = detail::lcs_words(m);
  std::vector<uint64_t> v(words, ~uint64_t{0});
  for (const char32_t x : a) detail::lcs_row_step(v.data(), masks.data() + x * words, words);
  return detail::lcs_cell(v.data(), m);
}

// The gaps of the LCS alignment of a and b under plain character equality, in ascending order in both
// sequences, separated by at least one matched pair. The walk back from the end prefers stepping back in a
// on a tie, so for a = "ab", b = "ba" the two a's are matched.
std::vector<Gap> all_gaps(std::u32string_view a, std::u32string_view b);

}  // namespace align
