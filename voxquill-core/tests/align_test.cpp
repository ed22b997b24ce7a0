#include "voxquill/align.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace align {
namespace {

std::string show(const std::vector<Gap>& gaps) {
  std::string s;
  for (const auto& g : gaps) {
    s += "(" + std::to_string(g.a_start) + "," + std::to_string(g.a_end) + "," + std::to_string(g.b_start) +
         "," + std::to_string(g.b_end) + ")";
  }
  return s;
}

// Checks the invariants of a gap list: ascending, separated by a matched pair, never empty on both sides,
// and everything outside the gaps matching in order. Returns the number of matched characters.
size_t check_gaps(std::u32string_view a, std::u32string_view b, const std::vector<Gap>& gaps) {
  size_t p = 0;
  size_t q = 0;
  size_t matched = 0;
  auto match_until = [&](size_t x, size_t y) {
    EXPECT_EQ(x - p, y - q) << "unequal matched stretches";
    while (p < x && q < y) {
      EXPECT_EQ(a[p], b[q]) << "mismatch at " << p << "," << q;
      ++p;
      ++q;
      ++matched;
    }
  };
  for (size_t k = 0; k < gaps.size(); ++k) {
    const Gap& g = gaps[k];
    EXPECT_TRUE(g.a_start < g.a_end || g.b_start < g.b_end) << "empty gap " << k;
    EXPECT_LE(g.a_start, g.a_end);
    EXPECT_LE(g.b_start, g.b_end);
    if (k > 0) {
      EXPECT_GE(g.a_start, gaps[k - 1].a_end + 1);
      EXPECT_GE(g.b_start, gaps[k - 1].b_end + 1);
    }
    match_until(g.a_start, g.b_start);
    p = g.a_end;
    q = g.b_end;
  }
  match_until(a.size(), b.size());
  return matched;
}

TEST(AlignTest, GapTable) {
  struct Case {
    std::u32string a;
    std::u32string b;
    std::vector<Gap> gaps;
  } cases[] = {
      {U"abc", U"abc", {}},
      {U"", U"", {}},
      {U"", U"xyz", {{0, 0, 0, 3}}},
      {U"xyz", U"", {{0, 3, 0, 0}}},
      {U"ab", U"ba", {{0, 0, 0, 1}, {1, 2, 2, 2}}},  // a tie steps back in a: the a's are matched
      {U"我是学生", U"我四学生", {{1, 2, 1, 2}}},
      {U"今天天气很好", U"今天的天气好", {{2, 2, 2, 3}, {4, 5, 5, 5}}},
      {U"abcdef", U"xbcdey", {{0, 1, 0, 1}, {5, 6, 5, 6}}},
      {U"aXb", U"aYZb", {{1, 2, 1, 3}}},
      {U"😀a", U"a😀", {{0, 0, 0, 1}, {1, 2, 2, 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.size()) + "x" + std::to_string(c.b.size()) + " " + show(c.gaps));
    const auto gaps = all_gaps(c.a, c.b);
    EXPECT_EQ(show(gaps), show(c.gaps));
    check_gaps(c.a, c.b, gaps);
  }
}

TEST(AlignTest, TableUnderACallerTest) {
  // A sameness test that also accepts a confusable pair counts it as common; plain alignment does not.
  const auto confusable = [](char32_t x, char32_t y) {
    return x == y || (x == U'是' && y == U'四') || (x == U'四' && y == U'是');
  };
  const LcsTable t = lcs_table_by(U"我是学生", U"我四学生", confusable);
  EXPECT_EQ(t.last(), 4);
  EXPECT_EQ(lcs_table_by(U"我是学生", U"我四学生", [](char32_t x, char32_t y) { return x == y; }).last(), 3);
  EXPECT_EQ(all_gaps(U"是", U"四"), (std::vector<Gap>{{0, 1, 0, 1}}));

  // Cells follow the recurrence, row 0 and column 0 stay 0.
  const LcsTable abc = lcs_table_by(U"abcb", U"bdcab", [](char32_t x, char32_t y) { return x == y; });
  ASSERT_EQ(abc.cells.size(), 5u * 6u);
  const uint16_t expected[5][6] = {
      {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 1}, {0, 1, 1, 1, 1, 2}, {0, 1, 1, 2, 2, 2}, {0, 1, 1, 2, 2, 3},
  };
  for (size_t i = 0; i <= 4; ++i) {
    for (size_t j = 0; j <= 5; ++j) {
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      EXPECT_EQ(abc.at(i, j), expected[i][j]);
    }
  }
  EXPECT_EQ(lcs_table_by(U"", U"abc", [](char32_t, char32_t) { return true; }).last(), 0);
}

TEST(AlignTest, RandomPairsKeepTheInvariantsAndTheLcsLength) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 40);
  std::uniform_int_distribution<int> letter(0, 3);
  for (int round = 0; round < 200; ++round) {
    std::u32string a(static_cast<size_t>(len(rng)), U'a');
    std::u32string b(static_cast<size_t>(len(rng)), U'a');
    for (auto& c : a) c = U'a' + static_cast<char32_t>(letter(rng));
    for (auto& c : b) c = U'a' + static_cast<char32_t>(letter(rng));
    SCOPED_TRACE(round);
    const auto gaps = all_gaps(a, b);
    const size_t matched = check_gaps(a, b, gaps);
    EXPECT_EQ(matched, lcs_table_by(a, b, [](char32_t x, char32_t y) { return x == y; }).last());
  }
}

TEST(AlignTest, TwoThousandCharactersEachWay) {
  std::u32string a(2000, U'x');
  std::u32string b(2000, U'x');
  for (size_t i = 0; i < a.size(); ++i) a[i] = U'一' + static_cast<char32_t>(i % 50);
  for (size_t i = 0; i < b.size(); ++i) b[i] = U'一' + static_cast<char32_t>((i * 7) % 50);
  const auto gaps = all_gaps(a, b);
  const size_t matched = check_gaps(a, b, gaps);
  EXPECT_EQ(matched, lcs_table_by(a, b, [](char32_t x, char32_t y) { return x == y; }).last());
  EXPECT_TRUE(all_gaps(a, a).empty());
}

}  // namespace
}  // namespace align
