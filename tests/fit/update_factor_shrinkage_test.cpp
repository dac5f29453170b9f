#include "fit/update_factor_shrinkage.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <vector>

#include "fit/fitting_loop.h"
#include "fit/update_indicators.h"
#include "fit/update_loadings.h"
#include "fit/update_local_shrinkage.h"
#include "support/flush_to_zero.h"
#include "support/small_state.h"

namespace {

ModelState make_state(int P, int K) { return make_small_state(Eigen::MatrixXd::Zero(P, 2), K); }

TEST(UpdateFactorShrinkage, FirstIterationValues) {
  for (int K : {1, 2, 3}) {
    SCOPED_TRACE(K);
    constexpr int P = 4;
    ModelState state = make_state(P, K);
    // Loadings exact in binary, so every sum of squares is exact.
    for (int k = 0; k < K; ++k) {
      state.LAM.col(k) << 1.0 + k, -0.5, 0.25 * k, 2.0;
    }
    update_factor_shrinkage(state);

    // Initial TAU = PHI = GAMMA = 1, Z = 0.5, DELTA = 1.
    const double eta = (0.5 * K - 0.5) / (K + 1);
    EXPECT_EQ(state.ETA, eta);
    for (int k = 0; k < K; ++k) {
      SCOPED_TRACE(k);
      const double tau = 1.0 / (eta + 1.0);
      EXPECT_EQ(state.TAU(k), tau);
      const double lam_square_sum = (1.0 + k) * (1.0 + k) + 0.25 + 0.0625 * k * k + 4.0;
      const double a = 2.0 * tau + P;
      const double b = 0.5 * lam_square_sum;
      const double d = -0.5;
      EXPECT_EQ(state.PHI(k), (std::sqrt(a * b + 0.25) + d) / a);
    }
  }
}

// One factor, so ETA = 0 exactly and TAU = 1 / PHI; with the previous PHI of
// 0.5 every TAU is 2. Each row is worked by hand.
struct PhiCase {
  const char* name;
  std::vector<double> z;  // Z(0,0), Z(1,0)
  std::vector<double> delta;
  std::vector<double> lam;
  double phi;
};

TEST(UpdateFactorShrinkage, PhiClosedForms) {
  const PhiCase cases[] = {
      // a = 2 (2 + 0.5 * 2) = 6, b = 1, d = -0.5: (sqrt(6.25) - 0.5) / 6.
      {"HalfIndicators", {0.5, 0.5}, {1, 1}, {1, -1}, 2.0 / 6.0},
      // b = 0 and d = -0.5: the numerator cancels to +0.0.
      {"ZeroLoadingsAndNegativeD", {0.5, 0.5}, {1, 1}, {0, 0}, 0.0},
      // Z = (1, 0) with P = 1: b = 0 and d = 0.
      {"ZeroWeightAndZeroD", {1, 0}, {1}, {3}, 0.0},
      // Z = (1, 0): b = 0, d = 0.5 P - 0.5, so PHI = 2 d / a = (P - 1) / a.
      // P = 2, DELTA sum 2: a = 2 (2 + 2) = 8.
      {"ZeroWeightTwoVariables", {1, 0}, {1, 1}, {1, 1}, 1.0 / 8.0},
      // P = 5, DELTA sum 3.5: a = 2 (2 + 3.5) = 11.
      {"ZeroWeightFiveVariables", {1, 0}, {0.5, 1, 0.25, 1, 0.75}, {1, 0, 2, 0, -1}, 4.0 / 11.0},
      // Z = (0, 1), P = 2: a = 4, b = 2.25 + 0.25 = 2.5, d = -1.5:
      // (sqrt(10 + 2.25) - 1.5) / 4 = (3.5 - 1.5) / 4.
      {"SharedComponentOnly", {0, 1}, {3, 5}, {1.5, -0.5}, 0.5},
  };
  for (const PhiCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int P = static_cast<int>(c.lam.size());
    ModelState state = make_state(P, 1);
    state.PHI(0) = 0.5;
    state.GAMMA = 0.75;
    state.Z.col(0) << c.z[0], c.z[1];
    for (int i = 0; i < P; ++i) {
      state.DELTA(i, 0) = c.delta[i];
      state.LAM(i, 0) = c.lam[i];
    }
    update_factor_shrinkage(state);

    EXPECT_EQ(state.ETA, 0.0);
    EXPECT_EQ(state.TAU(0), 2.0);
    EXPECT_EQ(state.PHI(0), c.phi);
    EXPECT_FALSE(std::signbit(state.PHI(0)));
  }
}

// PHI(k) is the positive root of a x^2 - 2 d x - b = 0, where the log
// density d log x - (a x + b / x) / 2 has zero slope.
TEST(UpdateFactorShrinkage, PhiIsTheModeOfItsDensity) {
  constexpr int P = 3;
  ModelState state = make_state(P, 2);
  state.TAU << 0.7, 1.9;
  state.PHI << 0.3, 2.4;
  state.GAMMA = 0.6;
  state.Z << 0.25, 0.8,  //
      0.75, 0.2;
  state.DELTA << 0.4, 1.3,  //
      2.1, 0.05,            //
      0.9, 0.6;
  state.LAM << 1.2, -0.3,  //
      -0.7, 0.8,           //
      0.0, 2.6;
  update_factor_shrinkage(state);

  const double eta = (0.5 * 2 - 0.5) / (0.7 + 1.9 + 0.6);
  // A few ulps on values of order 1.
  constexpr double kTolerance = 1e-14;
  EXPECT_NEAR(state.ETA, eta, kTolerance);
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const double tau = 1.0 / (eta + (k == 0 ? 0.3 : 2.4));
    EXPECT_NEAR(state.TAU(k), tau, kTolerance);
    const double a = 2.0 * (tau + state.Z(0, k) * state.DELTA.col(k).sum());
    const double b = state.Z(1, k) * state.LAM.col(k).squaredNorm();
    const double d = P * 0.5 * (state.Z(0, k) - state.Z(1, k)) - 0.5;
    const double x = state.PHI(k);
    EXPECT_GT(x, 0.0);
    // Terms of order 10: rounding of a few ulps each.
    EXPECT_NEAR(a * x * x - 2.0 * d * x - b, 0.0, 1e-13);
  }
}

TEST(UpdateFactorShrinkage, NoFactorsGiveNegativeEta) {
  ModelState state = make_state(3, 0);
  state.GAMMA = 0.8;
  update_factor_shrinkage(state);

  EXPECT_EQ(state.ETA, -0.5 / 0.8);
  EXPECT_EQ(state.TAU.size(), 0);
  EXPECT_EQ(state.PHI.size(), 0);
}

// A root that is positive in exact arithmetic (b > 0 or d > 0) but that the
// double range loses is held at the smallest normal double; the literal
// updates (prune_underflow) store it as computed. One factor, previous
// PHI = 0.5, so TAU = 2 as above.
TEST(UpdateFactorShrinkage, PhiOutsideTheDoubleRangeIsHeldAtTheFloor) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> z;
    std::vector<double> delta;
    std::vector<double> lam;
    double held;     // PHI by default
    double literal;  // PHI with prune_underflow
  };
  const Case cases[] = {
      // Z = (1, 0), P = 2: d = 0.5, PHI = 2 d / a with a = 2 (2 + 5e307) =
      // 1e308, so PHI = 1e-308, below the normal range: flushed to 0.
      {"Underflow", {1, 0}, {5e307, 0}, {0, 0}, kPhiFloor, 0.0},
      // The DELTA sum overflows: a = +inf, and (sqrt(inf 0 + d^2) + d) / inf
      // is NaN.
      {"OverflowedDeltaSum", {1, 0}, {1.5e308, 1.5e308}, {0, 0}, kPhiFloor, kNan},
      // Z = (0.5, 0.5), d = -0.5 and b = 0.5e-20 > 0: a b is lost beside
      // d^2, so the numerator cancels to 0, though the root is about b / a.
      {"CancelledPositiveRoot", {0.5, 0.5}, {1, 1}, {1e-10, 0}, kPhiFloor, 0.0},
      // b = 0 and d <= 0: the intended zero stays, and removes the factor.
      {"IntendedZero", {0.5, 0.5}, {1, 1}, {0, 0}, 0.0, 0.0},
      // A NaN loading makes b NaN: not an artefact of the range.
      {"NanLoading", {0.5, 0.5}, {1e308, 1e308}, {kNan, 1}, kNan, kNan},
  };
  FlushToZero flush;
  for (const Case& c : cases) {
    for (const bool literal : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (literal ? " literal" : ""));
      ModelState state = make_state(2, 1);
      state.prune_underflow = literal;
      state.PHI(0) = 0.5;
      state.GAMMA = 0.75;
      state.Z.col(0) << c.z[0], c.z[1];
      state.DELTA.col(0) << c.delta[0], c.delta[1];
      state.LAM.col(0) << c.lam[0], c.lam[1];
      update_factor_shrinkage(state);

      const double expected = literal ? c.literal : c.held;
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(state.PHI(0))) << state.PHI(0);
      } else {
        EXPECT_EQ(state.PHI(0), expected);
      }
      EXPECT_EQ(state.TAU(0), 2.0);
    }
  }
}

TEST(UpdateFactorShrinkage, SumsKeptByTheIndicatorUpdateGiveTheBitsOfItsOwn) {
  // Columns of 300 variables, most loadings zeroed as the local shrinkage
  // leaves them (THETA = 0, DELTA = 1 / PHI) and the rest with values that
  // round, so that a sum in another order or with a term left out would
  // show in the last bits of PHI.
  constexpr int P = 300;
  constexpr int K = 3;
  ModelState state = make_state(P, K);
  state.PHI << 0.3, 1.7, 2.9;
  for (int k = 0; k < K; ++k) {
    for (int i = 0; i < P; ++i) {
      if ((i + k) % (3 + 2 * k) == 0) {
        state.LAM(i, k) = (i % 2 == 0 ? 1.0 : -1.0) / (3.0 + i + k);
        state.THETA(i, k) = 0.1 + 0.01 * i;
        state.DELTA(i, k) = 1.0 / (7.0 + i);
      } else {
        state.LAM(i, k) = i % 2 == 0 ? 0.0 : -0.0;
        state.THETA(i, k) = 0.0;
        state.DELTA(i, k) = 1.0 / state.PHI(k);
      }
    }
  }
  update_indicators(state);
  ASSERT_TRUE(state.column_sums_current);
  ModelState summed_here = state;
  summed_here.column_sums_current = false;
  update_factor_shrinkage(state);
  update_factor_shrinkage(summed_here);
  for (int k = 0; k < K; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(state.PHI(k), summed_here.PHI(k));
    EXPECT_EQ(state.TAU(k), summed_here.TAU(k));
  }

  // The steps that change LAM or DELTA leave the sums stale.
  update_local_shrinkage(state);
  EXPECT_FALSE(state.column_sums_current);
  update_indicators(state);
  update_loadings(state);
  EXPECT_FALSE(state.column_sums_current);
}

// A K = 2 state whose sparse factor 0 (Z = (1, 0), three of four loadings
// zero) sits at the floor, through every step of a few iterations: the factor
// is kept, its zero loadings stay +0.0 with THETA = 0 and DELTA = 1 / PHI,
// and nothing becomes NaN.
TEST(UpdateFactorShrinkage, SparseFactorAtTheFloorGoesThroughEveryStep) {
  constexpr int P = 4;
  constexpr int N = 3;
  Eigen::MatrixXd Y(P, N);
  Y << 2.0, -1.0, 0.5,  //
      1.0, 0.25, -2.0,  //
      -1.5, 1.0, 1.0,   //
      0.5, -0.75, 1.5;
  ModelState state = make_small_state(Y, 2);
  state.LAM << 1.5, 0.5,  //
      0.0, -1.0,          //
      0.0, 0.75,          //
      0.0, 0.25;
  state.Z << 1.0, 0.5,  //
      0.0, 0.5;
  state.PHI << kPhiFloor, 1.0;
  state.THETA << 1.0, 1.0,  //
      0.0, 1.0,             //
      0.0, 1.0,             //
      0.0, 1.0;
  state.DELTA.col(0) << 1.0, 1.0 / kPhiFloor, 1.0 / kPhiFloor, 1.0 / kPhiFloor;

  FlushToZero flush;
  for (int iteration = 0; iteration < 4; ++iteration) {
    SCOPED_TRACE(iteration);
    for (UpdateStep step : default_update_steps()) step(state);
    ASSERT_EQ(state.K, 2);
    EXPECT_EQ(state.PHI(0), kPhiFloor);
    EXPECT_NE(state.LAM(0, 0), 0.0);
    for (int i = 1; i < P; ++i) {
      EXPECT_EQ(state.LAM(i, 0), 0.0);
      EXPECT_FALSE(std::signbit(state.LAM(i, 0)));
      EXPECT_EQ(state.THETA(i, 0), 0.0);
      EXPECT_EQ(state.DELTA(i, 0), 1.0 / kPhiFloor);
    }
    EXPECT_EQ(state.Z(0, 0), 1.0);
    EXPECT_EQ(state.Z(1, 0), 0.0);
    const Eigen::MatrixXd* members[] = {
        &state.LAM, &state.THETA, &state.DELTA, &state.EX, &state.EXX, &state.Z, &state.LOGZ};
    for (const Eigen::MatrixXd* m : members) EXPECT_FALSE(m->hasNaN());
    EXPECT_FALSE(state.PHI.hasNaN() || state.TAU.hasNaN() || state.PSI.hasNaN());
    EXPECT_FALSE(state.LOGV.hasNaN());
    EXPECT_TRUE(std::isfinite(state.ETA));
  }
}

}  // namespace
