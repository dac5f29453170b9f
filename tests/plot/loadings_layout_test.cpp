#include "plot/loadings_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "plot_fixtures.h"

namespace {

TEST(LoadingsLayout, GroupsVariablesByFirstFactorAndSortsBySignedValue) {
  const LoadingsLayout layout = make_loadings_layout(small_loadings());
  // Factor 0's block from most positive to most negative (0.5, 0.25, -1),
  // then variable 2, whose first non-zero loading is on factor 1.
  EXPECT_EQ(layout.order, (std::vector<int>{1, 5, 3, 2}));
  EXPECT_EQ(layout.left_out, 2);
  EXPECT_EQ(layout.factor_nonzero, (std::vector<int>{3, 2}));
  EXPECT_EQ(layout.columns, 4);
  EXPECT_EQ(layout.variables_per_column, 1);
  EXPECT_EQ(layout.scale, 1.0);  // 99th percentile of 5 magnitudes: the largest
  EXPECT_EQ(layout.nan_loadings, 0);
}

TEST(LoadingsLayout, NegativeZeroIsLeftOutAndNanIsShownButNotCounted) {
  const double nan = std::nan("");
  const ResultMatrix LAM = result_matrix(2,
                                         4,
                                         {-0.0,
                                          nan,
                                          0.5,
                                          0,  //
                                          0.0,
                                          0.25,
                                          0,
                                          -0.0});
  const LoadingsLayout layout = make_loadings_layout(LAM);
  EXPECT_EQ(layout.order, (std::vector<int>{2, 1}));  // NaN last in factor 0's block
  EXPECT_EQ(layout.left_out, 2);
  EXPECT_EQ(layout.factor_nonzero, (std::vector<int>{1, 1}));
  EXPECT_EQ(layout.nan_loadings, 1);
}

TEST(LoadingsLayout, ScaleIsNearestRankPercentileOfFiniteNonzeroMagnitudes) {
  // Magnitudes 1..99 with alternating signs and one outlier of 1e6, then
  // entries that must not enter the percentile: zeros, an infinity, a NaN.
  std::vector<double> values;
  for (int n = 1; n <= 99; ++n) values.push_back(n % 2 == 0 ? n : -n);
  values.push_back(1e6);
  values.insert(values.end(), {0.0, -0.0, INFINITY, std::nan("")});
  const LoadingsLayout layout = make_loadings_layout(result_matrix(1, 104, values));
  // 100 magnitudes: rank ceil(0.99 * 100) = 99 is the value 99.
  EXPECT_EQ(layout.scale, 99.0);
}

TEST(LoadingsLayout, ScaleIsOneWithoutFiniteNonzeroLoadings) {
  EXPECT_EQ(make_loadings_layout(result_matrix(1, 3, {0, -INFINITY, 0})).scale, 1.0);
}

TEST(LoadingsLayout, BinsKeepTheLargestMagnitudeSoSparseSupportSurvives) {
  // 4003 shown variables: 0..4001 are 1 on factor 0, variable 4002 is only on
  // factor 1. More than 2000 of them, so three variables share a column, and
  // the last column (position 4002 = 3 * 1334) holds variable 4002 alone.
  const int P = 4003;
  ResultMatrix LAM = result_matrix(2, P, std::vector<double>(2 * P, 0.0));
  for (int i = 0; i < 4002; ++i) LAM.values[i] = 1.0;
  double* factor1 = LAM.values.data() + P;
  factor1[3] = std::nan("");
  factor1[4] = 5.0;
  factor1[7] = -0.5;
  factor1[8] = 0.25;
  factor1[4002] = 2.0;

  const LoadingsLayout layout = make_loadings_layout(LAM);
  EXPECT_EQ(layout.variables_per_column, 3);
  EXPECT_EQ(layout.columns, 1335);  // ceil(4003 / 3)
  EXPECT_EQ(column_value(LAM, layout, 0, 0), 1.0);
  EXPECT_TRUE(std::isnan(column_value(LAM, layout, 1, 1)));  // variables 3, 4, 5
  EXPECT_EQ(column_value(LAM, layout, 1, 2), -0.5);          // variables 6, 7, 8
  EXPECT_EQ(column_value(LAM, layout, 1, 3), 0.0);           // variables 9, 10, 11
  EXPECT_EQ(column_value(LAM, layout, 0, 1334), 0.0);
  EXPECT_EQ(column_value(LAM, layout, 1, 1334), 2.0);
}

TEST(LoadingsLayout, AllZeroLoadingsLeaveNothingToShow) {
  const LoadingsLayout layout =
      make_loadings_layout(result_matrix(2, 3, std::vector<double>(6, 0.0)));
  EXPECT_TRUE(layout.order.empty());
  EXPECT_EQ(layout.left_out, 3);
  EXPECT_EQ(layout.columns, 0);
  EXPECT_EQ(layout.factor_nonzero, (std::vector<int>{0, 0}));
}

}  // namespace
