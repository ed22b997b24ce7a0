#include "voxquill/align.hpp"

#include <algorithm>
#include <utility>

namespace align {

std::vector<Gap> all_gaps(std::u32string_view a, std::u32string_view b) {
  const LcsTable t = lcs_table_by(a, b, [](char32_t x, char32_t y) { return x == y; });

  // Walk back from the end, collecting the matched pairs.
  std::vector<std::pair<size_t, size_t>> pairs;
  pairs.reserve(t.last());
  size_t i = t.n;
  size_t j = t.m;
  while (i > 0 && j > 0) {
    if (a[i - 1] == b[j - 1]) {
      pairs.emplace_back(i - 1, j - 1);
      --i;
      --j;
    } else if (t.at(i - 1, j) < t.at(i, j - 1)) {
      --j;
    } else {
      --i;
    }
  }
  std::reverse(pairs.begin(), pairs.end());
  pairs.emplace_back(t.n, t.m);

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
