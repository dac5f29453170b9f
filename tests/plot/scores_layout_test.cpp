#include "plot/scores_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot_fixtures.h"

namespace {

TEST(ScoresLayout, ScaleIsThePercentileOfFiniteNonzeroScores) {
  // Magnitudes 1, 0.5, 3 and 2 count; the zeros, the infinity and the NaN
  // do not. Four values: rank ceil(0.99 * 4) = 4 is the largest, 3.
  const ResultMatrix EX = result_matrix(4, 2, {1, -0.5, 0, -3, INFINITY, -0.0, std::nan(""), 2});
  const ScoresLayout layout = make_scores_layout(EX);
  EXPECT_EQ(layout.scale, 3.0);
  EXPECT_EQ(layout.samples_per_column, 1);
  EXPECT_EQ(layout.columns, 4);
  EXPECT_EQ(score_value(EX, layout, 1, 1), -3.0);
}

TEST(ScoresLayout, BinsKeepTheLargestMagnitudeInSampleOrder) {
  // 4001 samples of one factor: three share a column, the last column holds
  // sample 4000 alone.
  const int N = 4001;
  ResultMatrix EX = result_matrix(N, 1, std::vector<double>(N, 0.0));
  EX.values[0] = 0.5;
  EX.values[1] = -2;
  EX.values[2] = 1;
  EX.values[4] = std::nan("");
  EX.values[N - 1] = 0.25;
  const ScoresLayout layout = make_scores_layout(EX);
  EXPECT_EQ(layout.samples_per_column, 3);
  EXPECT_EQ(layout.columns, 1334);  // ceil(4001 / 3)
  EXPECT_EQ(score_value(EX, layout, 0, 0), -2.0);
  EXPECT_TRUE(std::isnan(score_value(EX, layout, 0, 1)));
  EXPECT_EQ(score_value(EX, layout, 0, 2), 0.0);
  EXPECT_EQ(score_value(EX, layout, 0, 1333), 0.25);
}

}  // namespace
