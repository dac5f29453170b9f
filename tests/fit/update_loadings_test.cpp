#include "fit/update_loadings.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "fit/update_local_shrinkage.h"
#include "fit/update_residual_variances.h"
#include "support/small_state.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One variable, one factor, two samples: Y EX_T = y0 + y1 and EXX = 2, so the
// residual after the add-back is y0 + y1 whatever the entry loading.
ModelState one_loading_state(double y0, double y1) {
  Eigen::MatrixXd Y(1, 2);
  Y << y0, y1;
  ModelState state = make_small_state(Y, 1);
  state.EX_T << 1.0, 1.0;
  state.EXX << 2.0;
  state.LAM << 0.75;
  state.PSI << 2.0;
  return state;
}

TEST(UpdateLoadings, DenominatorCaseFollowsExactZeroWeights) {
  // PSI = 2 and EXX = 2; R = 1 + y1. A weight that is zero or NaN drops its
  // term, so the PHI or THETA it would divide is never read: where the mixed
  // form would give 0/0 or NaN the result stays finite.
  struct Case {
    const char* name;
    double z0;
    double z1;
    double theta;
    double phi;
    double y1;
    double expected;
  };
  const Case cases[] = {
      // 4 / (((0.5 / 0.5 + 0.5 / 0.25) * 2) + 2) = 4 / 8
      {"both terms, initial weights", 0.5, 0.5, 0.5, 0.25, 3.0, 0.5},
      // 4 / ((1 * 2) / 1 + 2)
      {"local weight zero", 0.0, 1.0, 0.5, 1.0, 3.0, 1.0},
      {"local weight NaN", kNaN, 1.0, 0.5, 1.0, 3.0, 1.0},
      // 4 / ((2 * 1) / 1 + 2), PHI unread
      {"factor weight zero", 1.0, 0.0, 1.0, 0.0, 3.0, 1.0},
      {"factor weight NaN", 1.0, kNaN, 1.0, 0.0, 3.0, 1.0},
      // 3 / ((2 * 0.5) / 0.25 + 2) = 3 / 6
      {"local only, partial weight", 0.5, 0.0, 0.25, kNaN, 2.0, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelState state = one_loading_state(1.0, c.y1);
    state.Z << c.z0, c.z1;
    state.THETA << c.theta;
    state.PHI << c.phi;
    update_loadings(state);
    EXPECT_EQ(state.LAM(0, 0), c.expected);
  }
}

TEST(UpdateLoadings, ZeroOrNaNThetaStoresPositiveZero) {
  // A negative residual over the infinite denominator of a zero THETA gives
  // -0.0 in the sweep; the zeroing stores +0.0 in every case, including the
  // one that never reads THETA.
  struct Case {
    const char* name;
    double z0;
    double z1;
    double theta;
  };
  const Case cases[] = {
      {"both terms, zero", 0.5, 0.5, 0.0},
      {"both terms, NaN", 0.5, 0.5, kNaN},
      {"local only, zero", 1.0, 0.0, 0.0},
      {"factor only, zero", 0.0, 1.0, 0.0},
      {"factor only, negative zero", 0.0, 1.0, -0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelState state = one_loading_state(-1.0, -3.0);
    state.Z << c.z0, c.z1;
    state.THETA << c.theta;
    state.PHI << 0.25;
    update_loadings(state);
    EXPECT_EQ(state.LAM(0, 0), 0.0);
    EXPECT_FALSE(std::signbit(state.LAM(0, 0)));
  }
}

// Two variables, two factors, both columns taking the factor-only case with
// PSI = PHI = 1, so LAM(i,k) = R / (1 + EXX(k,k)) = R / 2. With Y rows (1, 2)
// and EX_T = [1 0; 1 1], Y EX_T has rows (3, 2); EXX = [1 0.5; 0.5 1] and the
// entry loadings are (3, 2) in both rows.
//   column 0: R = 3 - 2 * 0.5 = 2, LAM = 1
//   column 1: R = 2 - 1 * 0.5 = 1.5, LAM = 0.75 (uses the new column 0)
// A simultaneous update would use the entry loading 3: (2 - 1.5) / 2 = 0.25.
ModelState two_factor_state() {
  Eigen::MatrixXd Y(2, 2);
  Y << 1.0, 2.0, 1.0, 2.0;
  ModelState state = make_small_state(Y, 2);
  state.EX_T << 1.0, 0.0, 1.0, 1.0;
  state.EXX << 1.0, 0.5, 0.5, 1.0;
  state.LAM << 3.0, 2.0, 3.0, 2.0;
  state.PSI << 1.0, 1.0;
  state.PHI << 1.0, 1.0;
  state.Z << 0.0, 0.0, 1.0, 1.0;
  return state;
}

TEST(UpdateLoadings, LaterColumnsUseTheNewEarlierColumns) {
  ModelState state = two_factor_state();
  update_loadings(state);
  EXPECT_EQ(state.LAM(0, 0), 1.0);
  EXPECT_EQ(state.LAM(0, 1), 0.75);
  EXPECT_NE(state.LAM(0, 1), 0.25);
  // With every sample here the threads hold the work matrix's rows.
  EXPECT_EQ(state.RESID_EX.size(), 0);
}

TEST(UpdateLoadings, ZeroThetaInUnreadColumnIsZeroedAfterTheSweep) {
  // Row 0 has THETA = 0 in column 0, which takes the factor-only case: the
  // sweep still computes LAM(0,0) = 1 and carries it into column 1 (a
  // division by that THETA would carry NaN), and only then is LAM(0,0)
  // stored as +0.0.
  ModelState state = two_factor_state();
  state.THETA(0, 0) = 0.0;
  update_loadings(state);
  EXPECT_EQ(state.LAM(0, 0), 0.0);
  EXPECT_FALSE(std::signbit(state.LAM(0, 0)));
  EXPECT_EQ(state.LAM(0, 1), 0.75);
  EXPECT_EQ(state.LAM(1, 0), 1.0);
  EXPECT_EQ(state.LAM(1, 1), 0.75);
}

double denominator_prior(double z0, double z1, double theta, double phi, double psi) {
  double precision = 0.0;
  if (z0 != 0.0) precision += z0 / theta;
  if (z1 != 0.0) precision += z1 / phi;
  return psi * precision;
}

// Each loading solved in turn from the normal equations
//   (PSI(i) prior(i,k) + EXX(k,k)) LAM(i,k) = (Y EX_T)(i,k) - sum_{j != k} LAM(i,j) EXX(j,k)
// using, for j != k, the current values (sequential) or the entry values
// (simultaneous). Written without any running residual.
Eigen::MatrixXd solve_by_columns(const ModelState& s, bool sequential) {
  Eigen::MatrixXd lam = s.LAM;
  for (int k = 0; k < s.K; ++k) {
    for (int i = 0; i < s.P; ++i) {
      double cross = 0.0;
      for (int n = 0; n < s.N; ++n) cross += s.Y(i, n) * s.EX_T(n, k);
      for (int j = 0; j < s.K; ++j) {
        if (j == k) continue;
        cross -= (sequential ? lam(i, j) : s.LAM(i, j)) * s.EXX(j, k);
      }
      const double prior =
          denominator_prior(s.Z(0, k), s.Z(1, k), s.THETA(i, k), s.PHI(k), s.PSI(i));
      lam(i, k) = cross / (prior + s.EXX(k, k));
    }
  }
  return lam;
}

struct SweepCase {
  int P;
  // Most rows all zero, with THETA zero wherever LAM is, as late in a fit:
  // the sweep skips the zero rows and LAM EXX is formed from the non-zeros.
  bool sparse;
};

class UpdateLoadingsSweep : public ::testing::TestWithParam<SweepCase> {};

// Five factors taking the three denominator cases (the sweep pairs columns,
// so pairs with and without later columns and an unpaired last column all
// occur), an EXX that is not symmetric (so a transposed index shows), and
// enough variables in the larger case to span several blocks of rows.
ModelState sweep_state(int P, bool sparse) {
  const int N = 4;
  const int K = 5;
  Eigen::MatrixXd Y(P, N);
  for (int i = 0; i < P; ++i) {
    for (int n = 0; n < N; ++n) Y(i, n) = std::sin(1.0 + i * 0.37 + n * 1.3);
  }
  ModelState state = make_small_state(Y, K);
  for (int n = 0; n < N; ++n) {
    for (int k = 0; k < K; ++k) state.EX_T(n, k) = std::cos(0.5 + n * 0.9 + k * 2.1);
  }
  for (int j = 0; j < K; ++j) {
    for (int k = 0; k < K; ++k)
      state.EXX(j, k) = j == k ? 3.0 + j : std::sin(1.0 + 1.7 * j + 0.6 * k);
  }
  for (int i = 0; i < P; ++i) {
    state.PSI(i) = 0.5 + 0.01 * (i % 7);
    for (int k = 0; k < K; ++k) {
      state.LAM(i, k) = std::cos(i * 0.11 + k);
      state.THETA(i, k) = 0.25 + 0.1 * ((i + k) % 5);
      // One row in 40 keeps one loading: whole blocks of 32 rows are zero.
      if (sparse && (i % 40 != 0 || k != (i / 40) % K)) {
        state.LAM(i, k) = 0.0;
        state.THETA(i, k) = 0.0;
      }
    }
  }
  state.PHI << 2.0, 0.5, 1.5, 0.75, 1.25;
  // Columns of Z: (0.25, 0.75), (0, 1), (1, 0), (0.5, 0.5), (1, 0).
  state.Z << 0.25, 0.0, 1.0, 0.5, 1.0, 0.75, 1.0, 0.0, 0.5, 0.0;
  return state;
}

TEST_P(UpdateLoadingsSweep, MatchesColumnBySolveOfNormalEquations) {
  const bool sparse = GetParam().sparse;
  ModelState state = sweep_state(GetParam().P, sparse);
  const int P = GetParam().P;
  const int K = 5;
  const Eigen::MatrixXd theta = state.THETA;
  const Eigen::MatrixXd sequential = solve_by_columns(state, true);
  const Eigen::MatrixXd simultaneous = solve_by_columns(state, false);
  update_loadings(state);
  // Values of order 1; the hand solve sums in a different order.
  for (int i = 0; i < P; ++i) {
    for (int k = 0; k < K; ++k) {
      if (theta(i, k) == 0.0) {
        EXPECT_EQ(state.LAM(i, k), 0.0);
        EXPECT_FALSE(std::signbit(state.LAM(i, k)));
      } else {
        EXPECT_NEAR(state.LAM(i, k), sequential(i, k), 1e-13);
      }
    }
  }
  if (!sparse) {
    EXPECT_GT((state.LAM - simultaneous).cwiseAbs().maxCoeff(), 1e-3);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes,
                         UpdateLoadingsSweep,
                         ::testing::Values(SweepCase{3, false},
                                           SweepCase{600, false},
                                           SweepCase{600, true}));

TEST(UpdateLoadings, FusedWithTheLocalShrinkageAndTheVariancesGivesTheStepsInTurn) {
  for (const bool sparse : {false, true}) {
    SCOPED_TRACE(sparse);
    ModelState apart = sweep_state(600, sparse);
    apart.EX = apart.EX_T.transpose();  // the residual update reads EX
    ModelState fused = apart;
    update_local_shrinkage(apart);
    update_loadings(apart);
    update_residual_variances(apart);
    update_local_shrinkage_loadings_and_residual_variances(fused);
    for (const auto& [a, f] : {std::pair{&apart.LAM, &fused.LAM},
                               std::pair{&apart.THETA, &fused.THETA},
                               std::pair{&apart.DELTA, &fused.DELTA}}) {
      ASSERT_EQ(a->size(), f->size());
      EXPECT_EQ(std::memcmp(a->data(), f->data(), sizeof(double) * a->size()), 0);
    }
    // The cross sums of the variances add the same terms in another order;
    // variances of order 1.
    for (int i = 0; i < 600; ++i) {
      ASSERT_NEAR(fused.PSI(i), apart.PSI(i), 1e-13) << "variable " << i;
      ASSERT_EQ(fused.PSI_INV(i), 1.0 / fused.PSI(i)) << "variable " << i;
    }
  }
}

}  // namespace
