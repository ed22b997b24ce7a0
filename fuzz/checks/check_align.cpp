// Fields: text a, text b (each cut to 400 characters, which keeps one run fast).
#include <string>

#include "checks.hpp"
#include "fuzz_support.hpp"
#include "voxquill/align.hpp"
#include "voxquill/unicode.hpp"

namespace fuzz_checks {

namespace u = vq::unicode;
using fuzz_support::show;

void check_align(const uint8_t* data, size_t size) {
  fuzz_support::Fields in(data, size);
  const std::u32string a = u::decode(in.text()).substr(0, 400);
  const std::u32string b = u::decode(in.text()).substr(0, 400);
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
}

}  // namespace fuzz_checks
