#include "fit/update_indicators.h"

#include <gsl/gsl_sf_psi.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "model/densities.h"
#include "support/flush_to_zero.h"
#include "support/small_state.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

ModelState make_state(int P, int K) { return make_small_state(Eigen::MatrixXd::Ones(P, 2), K); }

// Log densities written from their textbook forms, independently of the
// program's helpers.
double normal_log_density(double x, double v) {
  return std::log(std::exp(-x * x / (2.0 * v)) / std::sqrt(2.0 * M_PI * v));
}
double gamma_log_density(double x, double shape, double rate) {
  return shape * std::log(rate) - std::lgamma(shape) + (shape - 1.0) * std::log(x) - rate * x;
}

// Two variables, three factors, all shrinkage values positive and exact in
// binary. With the initial LOGV their indicators sum, in floating point, to
// a + b != 5.
ModelState three_factor_state() {
  ModelState state = make_state(2, 3);
  state.LAM << 0.25, 0.875, 1.5, 0.5, 1.125, 1.75;
  state.THETA << 0.75, 0.25, 0.375, 0.25, 0.375, 0.5;
  state.DELTA << 0.75, 1.0, 1.25, 1.25, 0.5, 0.75;
  state.PHI << 1.0, 1.25, 1.5;
  return state;
}

TEST(UpdateIndicators, ScoresStartFromOldLogvAndSumEveryVariable) {
  ModelState state = three_factor_state();
  state.LOGV << -0.25, -1.5;
  update_indicators(state);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    double local = -0.25;
    double shared = -1.5;
    for (int i = 0; i < 2; ++i) {
      local += normal_log_density(state.LAM(i, k), state.THETA(i, k)) +
               gamma_log_density(state.THETA(i, k), 0.5, state.DELTA(i, k)) +
               gamma_log_density(state.DELTA(i, k), 0.5, state.PHI(k));
      shared += normal_log_density(state.LAM(i, k), state.PHI(k));
    }
    // Scores of order 1 to 10, summed in a different order: a few ulps.
    EXPECT_NEAR(state.LOGZ(0, k), local, 1e-13);
    EXPECT_NEAR(state.LOGZ(1, k), shared, 1e-13);
    EXPECT_NEAR(state.Z(0, k), 1.0 / (1.0 + std::exp(shared - local)), 1e-14);
    EXPECT_EQ(state.Z(1, k), 1.0 - state.Z(0, k));
  }
}

TEST(UpdateIndicators, MixingWeightsUseSeparatelySummedIndicators) {
  ModelState state = three_factor_state();
  update_indicators(state);
  double a = 1.0;
  double b = 1.0;
  for (int k = 0; k < 3; ++k) {
    a += state.Z(0, k);
    b += state.Z(1, k);
  }
  // The fixture is chosen so that the floating-point b + a is not K + 2 and
  // the digamma of the two differs: a shortcut through K + 2 shows.
  ASSERT_NE(b + a, 5.0);
  ASSERT_NE(gsl_sf_psi(b + a), gsl_sf_psi(5.0));
  EXPECT_EQ(state.LOGV(0), gsl_sf_psi(a) - gsl_sf_psi(b + a));
  EXPECT_EQ(state.LOGV(1), gsl_sf_psi(b) - gsl_sf_psi(b + a));
}

TEST(UpdateIndicators, ZeroThetaAssignsTheFactorToTheLocalComponent) {
  // Column 0 holds one zeroed loading: its local score is +inf and its
  // indicator exactly (1, 0). Column 1 is ordinary.
  ModelState state = make_state(2, 2);
  state.LAM << 0.0, 0.5, 0.75, -0.5;
  state.THETA << 0.0, 0.5, 0.5, 0.25;
  state.DELTA << 2.0, 1.0, 0.5, 1.0;
  state.PHI << 0.5, 2.0;
  update_indicators(state);
  EXPECT_EQ(state.LOGZ(0, 0), kInf);
  EXPECT_EQ(state.Z(0, 0), 1.0);
  EXPECT_EQ(state.Z(1, 0), 0.0);
  EXPECT_GT(state.Z(0, 1), 0.0);
  EXPECT_LT(state.Z(0, 1), 1.0);
}

TEST(UpdateIndicators, FiniteScoresSaturateToExactIndicators) {
  // One variable with DELTA = 1. A tiny THETA and a large loading make the
  // shared component far likelier; a tiny PHI makes the local one likelier.
  struct Case {
    const char* name;
    double lam;
    double theta;
    double phi;
    double min_difference;  // bounds of LOGZ(1) - LOGZ(0)
    double max_difference;
    double z0;
  };
  const Case cases[] = {
      // exp(~709.4) is finite; the quotient is below the smallest normal.
      {"flushed quotient", 1.181640625, 1.0 / 1024.0, 1.0, 708.5, 709.7, 0.0},
      // exp(~962) overflows to +inf.
      {"overflowed exponential", 1.375, 1.0 / 1024.0, 1.0, 745.0, kInf, 0.0},
      // exp(~-502) + 1 rounds to 1.
      {"rounded sum", 1.0, 1.0, 1.0 / 1024.0, -kInf, -37.0, 1.0},
  };
  FlushToZero flush;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelState state = make_state(1, 1);
    state.LAM << c.lam;
    state.THETA << c.theta;
    state.DELTA << 1.0;
    state.PHI << c.phi;
    update_indicators(state);
    const double difference = state.LOGZ(1, 0) - state.LOGZ(0, 0);
    ASSERT_TRUE(std::isfinite(difference));
    ASSERT_GT(difference, c.min_difference);
    ASSERT_LT(difference, c.max_difference);
    EXPECT_EQ(state.Z(0, 0), c.z0);
    EXPECT_EQ(state.Z(1, 0), 1.0 - c.z0);
  }
}

// Two columns of 40 variables, nearly all zeroed (LAM = 0 of either sign,
// THETA = 0, DELTA = 1 / PHI, as the local shrinkage leaves them), with one
// ordinary variable each, whose DELTA in column 1 is NaN.
constexpr int kSparseRows = 40;
ModelState sparse_state() {
  constexpr int P = kSparseRows;
  ModelState state = make_state(P, 2);
  state.PHI << 0.75, 1.5;
  for (int k = 0; k < 2; ++k) {
    for (int i = 0; i < P; ++i) {
      state.LAM(i, k) = i % 2 == 0 ? 0.0 : -0.0;
      state.THETA(i, k) = 0.0;
      state.DELTA(i, k) = 1.0 / state.PHI(k);
    }
  }
  state.LAM(17, 0) = 0.625;
  state.THETA(17, 0) = 0.25;
  state.DELTA(17, 0) = 0.5;
  state.LAM(23, 1) = -0.375;
  state.THETA(23, 1) = 0.5;
  state.DELTA(23, 1) = std::numeric_limits<double>::quiet_NaN();
  state.LOGV << -0.25, -1.5;
  return state;
}

TEST(UpdateIndicators, SparseColumnsAddEveryVariablesTermsInOrder) {
  // Column 0's shared score is the sum of every variable's term in
  // increasing order, bit for bit, and its local score +inf; in column 1 a
  // NaN DELTA after the local score is +inf still shows.
  constexpr int P = kSparseRows;
  ModelState state = sparse_state();
  update_indicators(state);

  double shared = -1.5;
  for (int i = 0; i < P; ++i) shared = log_norm(state.LAM(i, 0), 0.0, 0.75) + shared;
  EXPECT_EQ(state.LOGZ(1, 0), shared);
  EXPECT_EQ(state.LOGZ(0, 0), kInf);
  EXPECT_TRUE(std::isnan(state.LOGZ(0, 1)));
}

TEST(UpdateIndicators, LeavesEachColumnsSumsAndCount) {
  // What the next factor-level shrinkage update and pruning read: DELTA and
  // LAM^2 summed in increasing i from +0.0, and the loadings that are not a
  // zero of either sign.
  ModelState state = sparse_state();
  update_indicators(state);
  EXPECT_TRUE(state.column_sums_current);
  double delta_sum = 0.0;
  for (int i = 0; i < kSparseRows; ++i) delta_sum += state.DELTA(i, 0);
  EXPECT_EQ(state.DELTA_SUM(0), delta_sum);
  EXPECT_TRUE(std::isnan(state.DELTA_SUM(1)));
  EXPECT_EQ(state.LAM_SQUARE_SUM(0), 0.625 * 0.625);
  EXPECT_EQ(state.LAM_SQUARE_SUM(1), 0.375 * 0.375);
  EXPECT_EQ(state.FACTOR_NONZERO(0), 1.0);
  EXPECT_EQ(state.FACTOR_NONZERO(1), 1.0);
}

TEST(UpdateIndicators, NoFactorsGiveMixingWeightsOfMinusOne) {
  ModelState state = make_state(2, 0);
  update_indicators(state);
  ASSERT_EQ(state.LOGV.size(), 2);
  // psi(1) - psi(2) = -1 in exact arithmetic; one rounding of each digamma.
  EXPECT_NEAR(state.LOGV(0), -1.0, 1e-15);
  EXPECT_EQ(state.LOGV(1), state.LOGV(0));
}

}  // namespace
