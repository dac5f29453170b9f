#include "model/rank_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Two-sided normal tail, from the C library's erfc rather than GSL.
double two_sided_normal(double z) { return std::erfc(z / std::sqrt(2.0)); }

TEST(Midranks, TiesShareTheirMeanRank) {
  EXPECT_EQ(midranks({3, 1, 3, 2}), (std::vector<double>{3.5, 1, 3.5, 2}));
  EXPECT_EQ(midranks({5, 5, 5}), (std::vector<double>{2, 2, 2}));
}

TEST(GroupSeparation, KnownEffectsAndPValues) {
  // Six samples, the first three in the group. sigma^2 of U is
  // n1 n0 (n + 1) / 12 = 9 x 7 / 12 = 5.25 without ties.
  const std::vector<bool> first_three = {true, true, true, false, false, false};
  const struct {
    const char* what;
    std::vector<double> scores;
    double effect;
    double p;
  } cases[] = {
      // U = 0: every group sample below every other; |U - 4.5| - 0.5 = 4.
      {"group below", {1, 2, 3, 4, 5, 6}, -1.0, two_sided_normal(4.0 / std::sqrt(5.25))},
      {"group above", {6, 5, 4, 3, 2, 1}, 1.0, two_sided_normal(4.0 / std::sqrt(5.25))},
      // Ranks 2, 5, 1 in the group: U = 8 - 6 = 2, effect 4/9 - 1.
      {"mixed", {2, 5, 1, 6, 3, 4}, -5.0 / 9.0, two_sided_normal(2.0 / std::sqrt(5.25))},
      // Ties: ranks 1.5, 1.5, 4 | 4, 4, 6; U = 7 - 6 = 1; tie sum 6 + 24 = 30,
      // sigma^2 = 9 / 12 x (7 - 30 / 30) = 4.5; |1 - 4.5| - 0.5 = 3.
      {"ties", {1, 1, 2, 2, 2, 3}, 2.0 / 9.0 - 1.0, two_sided_normal(3.0 / std::sqrt(4.5))},
      {"all equal", {2, 2, 2, 2, 2, 2}, 0.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RankTest test = group_separation(c.scores, first_three);
    // Sums of a few small integers and one library tail: near exact.
    EXPECT_NEAR(test.effect, c.effect, 1e-15);
    EXPECT_NEAR(test.p, c.p, 1e-12);
  }
}

TEST(GroupSeparation, PerfectSeparationHasTheSmallestP) {
  const std::vector<bool> group = {true, true, true, false, false, false};
  const double perfect = group_separation({1, 2, 3, 4, 5, 6}, group).p;
  for (const std::vector<double>& scores :
       {std::vector<double>{1, 2, 4, 3, 5, 6}, std::vector<double>{2, 5, 1, 6, 3, 4}}) {
    EXPECT_LT(perfect, group_separation(scores, group).p);
  }
}

TEST(RankCorrelation, KnownRhoAndPValues) {
  // x = 1..5, y = 2 1 4 3 5: sum d^2 = 4, rho = 1 - 6 x 4 / (5 x 24) = 0.8;
  // t = 0.8 sqrt(3 / 0.36), and t / sqrt(3) = 4/3 exactly. With 3 degrees
  // of freedom the upper tail is 1/2 - (atan(u) + u / (1 + u^2)) / pi at
  // u = t / sqrt(3): 1/2 - (atan(4/3) + 12/25) / pi.
  const double pi = std::acos(-1.0);
  const double tail = 0.5 - (std::atan(4.0 / 3.0) + 12.0 / 25.0) / pi;
  const RankTest test = rank_correlation({1, 2, 3, 4, 5}, {2, 1, 4, 3, 5});
  EXPECT_NEAR(test.effect, 0.8, 1e-15);
  EXPECT_NEAR(test.p, 2.0 * tail, 1e-12);

  // Ranks only: any increasing map of x gives the same.
  const RankTest same = rank_correlation({-10, 0, 0.5, 7, 1e6}, {2, 1, 4, 3, 5});
  EXPECT_NEAR(same.effect, 0.8, 1e-15);

  const struct {
    const char* what;
    std::vector<double> x;
    double effect;
    double p;
  } edges[] = {
      {"perfect", {1, 2, 3, 4}, 1.0, 0.0},
      {"reversed", {4, 3, 2, 1}, -1.0, 0.0},
      {"constant", {2, 2, 2, 2}, 0.0, 1.0},
  };
  for (const auto& c : edges) {
    SCOPED_TRACE(c.what);
    const RankTest edge = rank_correlation(c.x, {10, 20, 30, 40});
    EXPECT_NEAR(edge.effect, c.effect, 1e-15);
    EXPECT_EQ(edge.p, c.p);
  }
}

TEST(AdjustPValues, BenjaminiHochbergByHand) {
  // Sorted 0.01, 0.03, 0.04, 0.5 (m = 4): p m / rank = 0.04, 0.06, 0.16/3,
  // 0.5; each then the smallest of itself and those after it.
  const std::vector<double> adjusted = adjust_p_values({0.01, 0.04, 0.03, 0.5});
  const std::vector<double> expected = {0.04, 0.16 / 3, 0.16 / 3, 0.5};
  ASSERT_EQ(adjusted.size(), expected.size());
  for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_NEAR(adjusted[n], expected[n], 1e-15);

  // A NaN is neither adjusted nor counted: m = 2 here.
  const std::vector<double> with_nan = adjust_p_values({0.2, std::nan(""), 0.3});
  EXPECT_NEAR(with_nan[0], 0.3, 1e-15);
  EXPECT_TRUE(std::isnan(with_nan[1]));
  EXPECT_NEAR(with_nan[2], 0.3, 1e-15);
  EXPECT_EQ(adjust_p_values({0.9, 0.8})[0], 0.9);
}

}  // namespace
