// Fields: text a, text b (each cut to 400 characters, which keeps one run fast), a byte k for a coarser
// sameness test (characters equal modulo k + 2).
#include <algorithm>
#include <string>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/align.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

namespace {

// The gaps by the plain walk over the 16-bit table (the reference all_gaps must agree with).
std::vector<align::Gap> reference_gaps(std::u32string_view a, std::u32string_view b) {
  const align::LcsTable t = align::lcs_table_by(a, b, [](char32_t x, char32_t y) { return x == y; });
  std::vector<std::pair<size_t, size_t>> pairs;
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
  std::vector<align::Gap> gaps;
  size_t p = 0;
  size_t q = 0;
  for (const auto& [x, y] : pairs) {
    if (p < x || q < y) gaps.push_back(align::Gap{p, x, q, y});
    p = x + 1;
    q = y + 1;
  }
  return gaps;
}

}  // namespace

void check_align(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::u32string a = u::decode(in.text()).substr(0, 400);
  const std::u32string b = u::decode(in.text()).substr(0, 400);
  const char32_t k = in.byte() + 2;
  const std::string ctx = show(u::encode(a)) + " / " + show(u::encode(b));

  const align::LcsTable table = align::lcs_table_by(a, b, [](char32_t x, char32_t y) { return x == y; });
  FUZZ_EXPECT(
      table.n == a.size() && table.m == b.size() && table.cells.size() == (a.size() + 1) * (b.size() + 1),
      ctx);
  FUZZ_EXPECT(table.last() <= std::min(a.size(), b.size()), ctx);

  // The gaps are ordered, inside both texts, never empty on both sides, and separated by matched pairs;
  // between them the texts agree character for character, and the matched characters are as many as the
  // longest common subsequence.
  const std::vector<align::Gap> gaps = align::all_gaps(a, b);
  size_t pa = 0;
  size_t pb = 0;
  size_t matched = 0;
  for (size_t k = 0; k < gaps.size(); ++k) {
    const align::Gap& g = gaps[k];
    FUZZ_EXPECT(g.a_start <= g.a_end && g.a_end <= a.size() && g.b_start <= g.b_end && g.b_end <= b.size(),
                ctx);
    FUZZ_EXPECT(g.a_start < g.a_end || g.b_start < g.b_end, ctx);
    FUZZ_EXPECT(g.a_start >= pa && g.b_start >= pb, ctx);
    FUZZ_EXPECT(g.a_start - pa == g.b_start - pb, ctx);
    FUZZ_EXPECT(a.substr(pa, g.a_start - pa) == b.substr(pb, g.b_start - pb), ctx);
    matched += g.a_start - pa;
    if (k > 0) FUZZ_EXPECT(g.a_start > pa && g.b_start > pb, ctx + " gaps not separated");
    pa = g.a_end;
    pb = g.b_end;
  }
  FUZZ_EXPECT(a.size() - pa == b.size() - pb, ctx);
  FUZZ_EXPECT(a.substr(pa) == b.substr(pb), ctx);
  matched += a.size() - pa;
  FUZZ_EXPECT(matched == table.last(), ctx + " matched " + std::to_string(matched));
  if (a == b) FUZZ_EXPECT(gaps.empty(), ctx);

  // The bit-parallel table gives the same alignment and the same lengths as the plain one.
  FUZZ_EXPECT(gaps == reference_gaps(a, b), ctx);
  FUZZ_EXPECT(align::lcs_length_by(a, b, [](char32_t x, char32_t y) { return x == y; }) == table.last(), ctx);
  const auto coarse = [k](char32_t x, char32_t y) { return x % k == y % k; };
  FUZZ_EXPECT(align::lcs_length_by(a, b, coarse) == align::lcs_table_by(a, b, coarse).last(),
              ctx + " k=" + std::to_string(k));
}

}  // namespace fuzz_checks
