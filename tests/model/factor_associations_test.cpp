#include "model/factor_associations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

double two_sided_normal(double z) { return std::erfc(z / std::sqrt(2.0)); }

// The fixture of tests/data/association-scores.tsv and association-samples.tsv, which the packages'
// tests read too: six samples, factor 1 rising from 1 to 6 so that it separates group A (s1-s3)
// from B perfectly, factor 2 mixed; dose missing on s6.
Eigen::MatrixXd fixture_scores() {
  Eigen::MatrixXd scores(6, 2);
  scores << 1, 2,  //
      2, 5,        //
      3, 1,        //
      4, 6,        //
      5, 3,        //
      6, 4;
  return scores;
}

std::vector<Annotation> fixture_annotations() {
  const double na = std::nan("");
  return {group_annotation("kind", {"A", "A", "A", "B", "B", "B"}),
          numeric_annotation("dose", {2, 1, 4, 3, 5, na})};
}

TEST(GroupAnnotation, SortedLevelsAndMissingValues) {
  const Annotation a = group_annotation("batch", {"b2", "", "b1", "b2"});
  EXPECT_FALSE(a.numeric);
  EXPECT_EQ(a.names, (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(a.levels, (std::vector<int>{1, -1, 0, 1}));
}

TEST(AssociateFactors, FixtureByHand) {
  const std::vector<Association> rows = associate_factors(fixture_scores(), fixture_annotations());
  // kind: A on factors 1 and 2, B on 1 and 2; dose on 1 and 2.
  ASSERT_EQ(rows.size(), 6u);
  const double perfect = two_sided_normal(4.0 / std::sqrt(5.25));
  const double mixed = two_sided_normal(2.0 / std::sqrt(5.25));
  // dose on factor 1, over s1-s5: rho 0.8 (rank_tests_test.cpp).
  const double pi = std::acos(-1.0);
  const double dose_p = 2.0 * (0.5 - (std::atan(4.0 / 3.0) + 12.0 / 25.0) / pi);
  // rho -0.3 with 3 degrees of freedom, as above at u = 0.3 / sqrt(0.91).
  const double u = 0.3 / std::sqrt(0.91);
  const double dose_2_p = 2.0 * (0.5 - (std::atan(u) + u / (1.0 + u * u)) / pi);
  const struct {
    int factor, annotation, level, samples, in_group;
    double effect, p;
    bool best;
  } expected[] = {
      {0, 0, 0, 6, 3, -1.0, perfect, true},
      {1, 0, 0, 6, 3, -5.0 / 9.0, mixed, false},
      {0, 0, 1, 6, 3, 1.0, perfect, false},
      {1, 0, 1, 6, 3, 5.0 / 9.0, mixed, false},
      {0, 1, -1, 5, 0, 0.8, dose_p, true},
      // Factor 2 on s1-s5 ranks 2 4 1 5 3 against dose 2 1 4 3 5: sum d^2
      // = 26, rho = 1 - 156 / 120.
      {1, 1, -1, 5, 0, -0.3, dose_2_p, false},
  };
  for (std::size_t n = 0; n < rows.size(); ++n) {
    SCOPED_TRACE(n);
    const Association& row = rows[n];
    EXPECT_EQ(row.factor, expected[n].factor);
    EXPECT_EQ(row.annotation, expected[n].annotation);
    EXPECT_EQ(row.level, expected[n].level);
    EXPECT_EQ(row.samples, expected[n].samples);
    EXPECT_EQ(row.in_group, expected[n].in_group);
    EXPECT_NEAR(row.effect, expected[n].effect, 1e-15);
    EXPECT_NEAR(row.p, expected[n].p, 1e-12);
    EXPECT_EQ(row.best, expected[n].best);
  }
  // Perfect separation: the largest |effect| and the smallest p of the table.
  for (const Association& row : rows) {
    EXPECT_LE(std::fabs(row.effect), 1.0);
    EXPECT_GE(row.p, perfect);
  }
  // Adjusted over all six. Sorted: perfect twice (0.081), dose 1 (0.104),
  // mixed twice (0.383), dose 2 (0.62); p m / rank is 0.49, 0.24, 0.21,
  // 0.57, 0.46, 0.62, and each takes the smallest from its rank on.
  EXPECT_NEAR(rows[0].p_adjusted, dose_p * 2.0, 1e-12);
  EXPECT_NEAR(rows[2].p_adjusted, dose_p * 2.0, 1e-12);
  EXPECT_NEAR(rows[4].p_adjusted, dose_p * 2.0, 1e-12);
  EXPECT_NEAR(rows[1].p_adjusted, mixed * 6.0 / 5.0, 1e-12);
  EXPECT_NEAR(rows[5].p_adjusted, rows[5].p, 1e-15);
}

TEST(AssociateFactors, NothingToCompareGivesNoTest) {
  const double na = std::nan("");
  const std::vector<Annotation> annotations = {
      group_annotation("one level", {"A", "A", "", "A", "A", "A"}),
      group_annotation("all missing", {"", "", "", "", "", ""}),
      numeric_annotation("two values", {1, 2, na, na, na, na}),
  };
  EXPECT_TRUE(associate_factors(fixture_scores(), annotations).empty());
}

TEST(AssociateFactors, NanScoresGiveNanTests) {
  Eigen::MatrixXd scores = fixture_scores();
  scores(2, 1) = std::nan("");
  const std::vector<Association> rows = associate_factors(scores, fixture_annotations());
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(std::isnan(rows[1].p));
  EXPECT_TRUE(std::isnan(rows[1].p_adjusted));
  EXPECT_FALSE(std::isnan(rows[0].p));
  EXPECT_TRUE(rows[0].best);
}

}  // namespace
