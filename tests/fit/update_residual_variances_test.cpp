#include "fit/update_residual_variances.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "fit/update_indicators.h"
#include "fit/update_loadings.h"
#include "fit/update_local_shrinkage.h"
#include "support/small_state.h"

namespace {

TEST(UpdateResidualVariances, HandComputedVariances) {
  // Row 0: Y (1, 3), LAM 0.5, EX (2, 2), EXX 9. LAM EX = (1, 1), so
  // yy = 10, xy = 4, s = -8 + 10 = 2, q = 0.5 * 9 * 0.5 = 2.25 and
  // PSI = 4.25 / 2. Row 1 has a zero loading: its mean square 20 / 2.
  Eigen::MatrixXd Y(2, 2);
  Y << 1.0, 3.0, 2.0, -4.0;
  ModelState state = make_small_state(Y, 1);
  state.LAM << 0.5, 0.0;
  state.EX << 2.0, 2.0;
  state.EXX << 9.0;
  update_residual_variances(state);
  EXPECT_EQ(state.PSI(0), 2.125);
  EXPECT_EQ(state.PSI(1), 10.0);
  EXPECT_EQ(state.PSI_INV(1), 0.1);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // One rounding in the reciprocal and one in the product.
    EXPECT_NEAR(state.PSI_INV(i) * state.PSI(i), 1.0, 2.3e-16);
  }
}

TEST(UpdateResidualVariances, ZeroLoadingsGiveMeanSquareTimesStoredReciprocal) {
  // N = 3: 5 * (1/3) and 5 / 3 differ in the last bit, and the step
  // multiplies by the stored reciprocal.
  Eigen::MatrixXd Y(2, 3);
  Y << 1.0, 2.0, 0.0, 0.5, -0.5, 1.0;
  ModelState state = make_small_state(Y, 2);
  state.LAM.setZero();
  state.EX << 1.0, 2.0, 3.0, -1.0, 0.5, 0.25;
  state.EXX << 2.0, 1.0, 1.0, 2.0;
  update_residual_variances(state);
  ASSERT_NE(5.0 * (1.0 / 3.0), 5.0 / 3.0);
  EXPECT_EQ(state.PSI(0), 5.0 * (1.0 / 3.0));
  EXPECT_EQ(state.PSI(1), 1.5 * (1.0 / 3.0));
}

struct SizeCase {
  int P;
  // Four rows in five all zero, as late in a fit: LAM EX and the spread
  // are formed from the non-zero loadings.
  bool sparse;
  // The fitting loop's form: the cross sums from Y EX_T, as the loading
  // update has them.
  bool from_cross_sums;
};

class UpdateResidualVariancesSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(UpdateResidualVariancesSizes, MatchExpectedSquaredResidual) {
  // With EXX = EX EX^T + N S (S the posterior covariance of one sample),
  // PSI(i) = (sum_n (Y(i,n) - LAM_i EX_n)^2 + N LAM_i S LAM_i^T) / N.
  // The larger size spans several blocks of rows.
  const int P = GetParam().P;
  const int N = 3;
  const int K = 2;
  Eigen::MatrixXd Y(P, N);
  for (int i = 0; i < P; ++i) {
    for (int n = 0; n < N; ++n) Y(i, n) = std::sin(0.3 + i * 0.7 + n * 1.9);
  }
  ModelState state = make_small_state(Y, K);
  state.EX << 0.5, -1.0, 0.25, 1.5, 0.75, -0.5;
  Eigen::MatrixXd S(K, K);
  S << 0.25, 0.125, 0.125, 0.5;
  state.EXX = state.EX * state.EX.transpose() + N * S;
  for (int i = 0; i < P; ++i) {
    state.LAM(i, 0) = std::cos(i * 0.23);
    state.LAM(i, 1) = (i % 3 == 0) ? 0.0 : std::sin(i * 0.41);
    if (GetParam().sparse && i % 5 != 0) state.LAM(i, 0) = state.LAM(i, 1) = 0.0;
  }
  if (GetParam().from_cross_sums) {
    update_residual_variances_rows(state, Y * state.EX.transpose(), state.YY.data(), 0, P);
  } else {
    update_residual_variances(state);
  }

  for (int i = 0; i < P; ++i) {
    double squared = 0.0;
    for (int n = 0; n < N; ++n) {
      const double r =
          Y(i, n) - (state.LAM(i, 0) * state.EX(0, n) + state.LAM(i, 1) * state.EX(1, n));
      squared += r * r;
    }
    double spread = 0.0;
    for (int k = 0; k < K; ++k) {
      for (int l = 0; l < K; ++l) spread += state.LAM(i, k) * S(k, l) * state.LAM(i, l);
    }
    const double expected = (squared + N * spread) / N;
    // Values of order 1; the expanded and the residual form round
    // differently (cancellation in -2 xy + yy costs a few ulps of yy).
    ASSERT_NEAR(state.PSI(i), expected, 1e-13) << "variable " << i;
    ASSERT_NEAR(state.PSI_INV(i) * state.PSI(i), 1.0, 2.3e-16) << "variable " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         UpdateResidualVariancesSizes,
                         ::testing::Values(SizeCase{4, false, false},
                                           SizeCase{1100, false, false},
                                           SizeCase{1100, true, false},
                                           SizeCase{4, false, true},
                                           SizeCase{1100, true, true}));

TEST(UpdateResidualVariances, NoFactorsRunThroughTheLaterSteps) {
  // Every factor removed: the four steps after pruning still run, the
  // mixing weights fall back to psi(1) - psi(2) and each variance is the
  // variable's mean square.
  Eigen::MatrixXd Y(2, 2);
  Y << 1.0, 3.0, -2.0, 0.5;
  ModelState state = make_small_state(Y, 0);
  update_local_shrinkage(state);
  update_loadings(state);
  update_indicators(state);
  update_residual_variances(state);
  EXPECT_EQ(state.RESID_EX.size(), 0);
  EXPECT_EQ(state.LAM.cols(), 0);
  // One rounding in each digamma value.
  EXPECT_NEAR(state.LOGV(0), -1.0, 1e-15);
  EXPECT_EQ(state.LOGV(1), state.LOGV(0));
  EXPECT_EQ(state.PSI(0), 5.0);
  EXPECT_EQ(state.PSI(1), 2.125);
  EXPECT_EQ(state.PSI_INV(0), 0.2);
}

}  // namespace
