#include "fit/update_local_shrinkage.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>

#include "support/small_state.h"

namespace {

// P variables, K factors; the data never enter this step.
ModelState make_state(int P, int K) { return make_small_state(Eigen::MatrixXd::Ones(P, 2), K); }

TEST(UpdateLocalShrinkage, DeltaUsesOldThetaAndCurrentPhi) {
  // Initial THETA of 1 gives 1 / (1 + PHI); a THETA of 0 left by a zero
  // loading gives 1 / PHI.
  ModelState state = make_state(2, 3);
  state.PHI << 1.0, 3.0, 7.0;
  state.THETA.row(1).setZero();
  update_local_shrinkage(state);
  const double first_iteration[] = {0.5, 0.25, 0.125};
  const double after_zero[] = {1.0, 1.0 / 3.0, 1.0 / 7.0};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(state.DELTA(0, k), first_iteration[k]);
    EXPECT_EQ(state.DELTA(1, k), after_zero[k]);
  }
}

TEST(UpdateLocalShrinkage, ThetaIsNonNegativeRootWithNewDelta) {
  // THETA solves 2 DELTA t^2 + 2 t - LAM^2 = 0 with the DELTA of this call.
  // THETA on entry and PHI are chosen so that the new DELTA is exact.
  struct Case {
    double lam;
    double theta_in;
    double phi;
    double delta;     // 1 / (theta_in + phi)
    double expected;  // the positive root, in closed form
  };
  const Case cases[] = {
      {1.0, 0.5, 0.5, 1.0, (std::sqrt(12.0) - 2.0) * 0.25},
      {-1.0, 0.5, 0.5, 1.0, (std::sqrt(12.0) - 2.0) * 0.25},
      {3.0, 1.5, 0.5, 0.5, std::sqrt(10.0) - 1.0},
      {0.5, 0.125, 0.125, 4.0, (std::sqrt(3.0) - 1.0) / 8.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lam);
    ModelState state = make_state(1, 1);
    state.LAM(0, 0) = c.lam;
    state.THETA(0, 0) = c.theta_in;
    state.PHI(0) = c.phi;
    update_local_shrinkage(state);
    ASSERT_EQ(state.DELTA(0, 0), c.delta);
    const double t = state.THETA(0, 0);
    // The closed forms round differently from the step's evaluation; a few
    // ulps of values near 1.
    EXPECT_NEAR(t, c.expected, 1e-15);
    EXPECT_NEAR(2.0 * c.delta * t * t + 2.0 * t - c.lam * c.lam, 0.0, 1e-14);
  }
}

TEST(UpdateLocalShrinkage, UnitLoadingAndDeltaGiveTheStatedValue) {
  ModelState state = make_state(1, 1);
  state.LAM(0, 0) = 1.0;
  state.THETA(0, 0) = 0.5;
  state.PHI(0) = 0.5;
  update_local_shrinkage(state);
  EXPECT_EQ(state.THETA(0, 0), (std::sqrt(12.0) - 2.0) * 0.25);
}

TEST(UpdateLocalShrinkage, SmallLoadingsGiveExactlyZeroTheta) {
  // With DELTA = 1 the subtraction of 2 cancels for 8 LAM^2 below 3 * 2^-51:
  // 1e-8 gives 8e-16 and THETA = 0; 2e-8 gives 3.2e-15 and THETA > 0.
  struct Case {
    double lam;
    bool zero;
  };
  const Case cases[] = {
      {0.0, true}, {-0.0, true}, {1e-8, true}, {-1e-8, true}, {2e-8, false}, {-2e-8, false}};
  ModelState state = make_state(6, 1);
  state.THETA.setConstant(0.5);
  state.PHI(0) = 0.5;
  for (int i = 0; i < 6; ++i) {
    state.LAM(i, 0) = cases[i].lam;
  }
  update_local_shrinkage(state);
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(cases[i].lam);
    ASSERT_EQ(state.DELTA(i, 0), 1.0);
    if (cases[i].zero) {
      EXPECT_EQ(state.THETA(i, 0), 0.0);
      EXPECT_FALSE(std::signbit(state.THETA(i, 0)));
    } else {
      EXPECT_GT(state.THETA(i, 0), 0.0);
    }
  }
}

TEST(UpdateLocalShrinkage, ZeroLoadingKeepsZeroThetaAndDeltaOfOneOverPhi) {
  ModelState state = make_state(1, 1);
  state.LAM(0, 0) = 0.0;
  state.PHI(0) = 4.0;
  update_local_shrinkage(state);
  EXPECT_EQ(state.THETA(0, 0), 0.0);
  update_local_shrinkage(state);
  EXPECT_EQ(state.THETA(0, 0), 0.0);
  EXPECT_EQ(state.DELTA(0, 0), 0.25);
}

TEST(UpdateLocalShrinkage, RunsOfZeroedLoadingsGetTheElementWiseValues) {
  // 100 variables, so runs of zeroed loadings (THETA +0.0, LAM a zero of
  // either sign) fill whole runs of 32 and the tail, with an ordinary
  // element breaking some runs; a PHI of 0 takes every zeroed THETA to NaN.
  // Every value must be the element-wise form's, bit for bit.
  constexpr int P = 100;
  ModelState state = make_state(P, 3);
  state.PHI << 0.3, 1e-300, 0.0;
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < P; ++i) {
      state.LAM(i, k) = i % 2 == 0 ? 0.0 : -0.0;
      state.THETA(i, k) = 0.0;
    }
  }
  state.LAM(40, 0) = 0.7;
  state.THETA(40, 0) = 0.2;
  state.THETA(70, 1) = 0.1;  // a zero loading whose THETA is not yet zero
  state.LAM(99, 2) = -1.3;
  state.THETA(99, 2) = 0.6;
  const ModelState old = state;
  update_local_shrinkage(state);
  for (int k = 0; k < 3; ++k) {
    for (int i = 0; i < P; ++i) {
      SCOPED_TRACE(testing::Message() << "variable " << i << ", factor " << k);
      const double d = 1.0 / (old.THETA(i, k) + old.PHI(k));
      const double lam = old.LAM(i, k);
      const double t = ((std::sqrt(((8.0 * lam) * lam) * d + 4.0) + -2.0) * 0.25) / d;
      EXPECT_EQ(state.DELTA(i, k), d);
      if (std::isnan(t)) {
        EXPECT_TRUE(std::isnan(state.THETA(i, k)));
      } else {
        EXPECT_EQ(state.THETA(i, k), t);
        EXPECT_EQ(std::signbit(state.THETA(i, k)), std::signbit(t));
      }
    }
  }
}

}  // namespace
