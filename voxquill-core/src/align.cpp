#include "voxquill/align.hpp"

#include <algorithm>
#include <utility>

namespace align {

std::vector<Gap> all_gaps(std::u32string_view a, std::u32string_view b) {
  const size_t n = a.size();
  const size_t m = b.size();
  const size_t words = detail::lcs_words(m);

  // The match columns of every character of b.
  std::vector<std::pair<char32_t, size_t>> columns;  // (character, column), sorted
  columns.reserve(m);
  for (size_t j = 0; j < m; ++j) columns.emplace_back(b[j], j);
  std::sort(columns.begin(), columns.end());
  std::vector<uint64_t> row_match(words, 0);

  // rows[i] holds row i of the table as difference bits; row 0 is all set (every cell 0).
  std::vector<uint64_t> rows((n + 1) * words, ~uint64_t{0});
  for (size_t i = 1; i <= n; ++i) {
    uint64_t* row = rows.data() + i * words;
    std::copy(row - words, row, row);
    auto lo = std::lower_bound(columns.begin(), columns.end(), std::make_pair(a[i - 1], size_t{0}));
    if (lo == columns.end() || lo->first != a[i - 1]) continue;  // no match: the row repeats
    std::fill(row_match.begin(), row_match.end(), 0);
    for (auto it = lo; it != columns.end() && it->first == a[i - 1]; ++it)
      row_match[it->second / 64] |= uint64_t{1} << (it->second % 64);
    detail::lcs_row_step(row, row_match.data(), words);
  }
  const auto cell = [&](size_t i, size_t j) { return detail::lcs_cell(rows.data() + i * words, j); };

  // Walk back from the end, collecting the matched pairs.
  std::vector<std::pair<size_t, size_t>> pairs;
  pairs.reserve(cell(n, m));
  size_t i = n;
  size_t j = m;
  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      pairs.emplace_back(i - 1, j - 1);
      --i;
      --j;
    } else if (cell(i - 1, j) < cell(i, j - 1)) {
      --j;
    } else {
      --i;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  pairs.emplace_back(n, m);

  std::vector<Gap> gaps;
  size_t p = 0;
  size_t q = 0;
  for (const auto& [x, y] : pairs) {
    if (p < x || q < y) gaps.push_back(Gap{p, x, q, y});
    p = x + 1;
    q = y + 1;
  }
  return gaps;
}

}  // namespace align
