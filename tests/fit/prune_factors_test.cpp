/*
 * Checks prune_factors, which drops the factors that carry nothing and shifts the survivors
 * together in the arrays that have a factor axis. The tests build a labelled state, spoil chosen
 * factors by editing LAM or PHI, copy the state where old values are needed, prune in place and
 * compare. A survivor at new position j is traced to its old position through KEPT_INDEX. The
 * cases run from a partial removal, through no removal, where buffers must stay where they are,
 * and single-factor edge values, to the removal of every factor.
 */
#include "fit/prune_factors.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "support/small_state.h"

namespace {

// NaN compares unequal even to itself, so an expected NaN is tested with std::isnan and not with
// EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// P = 3 variables, N = 2 samples, K factors. Every per-factor entry is
// distinct and encodes where it sits, so a wrong copy shows. Every factor
// has non-zero loadings and a positive PHI; tests then pick the ones to drop.
ModelState make_labelled_state(int K) {
  constexpr int P = 3;
  constexpr int N = 2;
  ModelState state = make_small_state(Eigen::MatrixXd::Constant(P, N, 1.0), K);
  for (int k = 0; k < K; ++k) {
    for (int i = 0; i < P; ++i) {
      // The hundreds name the array, the tens the factor and the units the row, so factor 4, row 2
      // of LAM is 142. Labels stay distinct as long as there are at most ten factors and ten rows.
      state.LAM(i, k) = 100 + 10 * k + i;
      state.THETA(i, k) = 200 + 10 * k + i;
      state.DELTA(i, k) = 300 + 10 * k + i;
      state.LAM_T_PSI_INV(k, i) = 400 + 10 * k + i;
    }
    for (int j = 0; j < N; ++j) {
      state.EX(k, j) = 500 + 10 * k + j;
    }
    for (int l = 0; l < K; ++l) {
      // Deliberately not symmetric: (1, 2) holds 612 and (2, 1) holds 621, so a copy that swaps
      // rows and columns is caught.
      state.SIGMA_X(k, l) = 600 + 10 * k + l;
      state.EXX(k, l) = 700 + 10 * k + l;
    }
    state.PHI(k) = 800 + k;
    state.TAU(k) = 900 + k;
    state.DELTA_SUM(k) = 1000 + k;
    state.LAM_SQUARE_SUM(k) = 1100 + k;
    // Multiples of 1/16 are exact in binary, and each column sums to 1: factor 4 gets 0.5 and 0.5.
    state.Z.col(k) << 0.25 + 0.0625 * k, 0.75 - 0.0625 * k;
    state.LOGZ.col(k) << -1.0 - k, -2.0 - k;
  }
  // Must follow the loop, since it copies the finished EX.
  state.EX_T = state.EX.transpose();
  state.RESID_EX = Eigen::MatrixXd::Constant(P, K, 7.5);
  return state;
}

TEST(PruneFactors, RemovesFactorsOneAndThreeAndCompactsEveryArray) {
  ModelState state = make_labelled_state(5);
  // Factor 1: no loading counts (zeros of both signs and a NaN) though its
  // PHI is positive. Factor 3: PHI is exactly zero though its loadings are
  // not. Factor 0 keeps a single non-zero loading.
  state.LAM.col(1) << 0.0, -0.0, kNaN;
  state.PHI(3) = 0.0;
  state.LAM.col(0) << 0.0, -0.0, 0.5;
  // Taken after the edits above, so the expected values include them, such as the single 0.5 left
  // in factor 0.
  const ModelState old = state;
  const double* resid_ex = state.RESID_EX.data();
  prune_factors(state);

  // A fatal check, because the loops below index three positions and would run past the end of a
  // shorter state.
  ASSERT_EQ(state.K, 3);
  // New position to old index: position 1 now holds what was factor 2.
  const int kept[] = {0, 2, 4};
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE(j);
    const int k = kept[j];
    EXPECT_EQ(state.KEPT_INDEX(j), k);
    // Zeros of either sign are not counted, so factor 0 has one non-zero loading and the untouched
    // factors have all three.
    EXPECT_EQ(state.FACTOR_NONZERO(j), k == 0 ? 1 : 3);
    EXPECT_EQ(state.PHI(j), old.PHI(k));
    EXPECT_EQ(state.TAU(j), old.TAU(k));
    EXPECT_EQ(state.DELTA_SUM(j), old.DELTA_SUM(k));
    EXPECT_EQ(state.LAM_SQUARE_SUM(j), old.LAM_SQUARE_SUM(k));
    EXPECT_EQ(state.Z.col(j), old.Z.col(k));
    EXPECT_EQ(state.LOGZ.col(j), old.LOGZ.col(k));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(state.LAM(i, j), old.LAM(i, k));
      EXPECT_EQ(state.THETA(i, j), old.THETA(i, k));
      EXPECT_EQ(state.DELTA(i, j), old.DELTA(i, k));
      EXPECT_EQ(state.LAM_T_PSI_INV(j, i), old.LAM_T_PSI_INV(k, i));
    }
    EXPECT_EQ(state.EX.row(j), old.EX.row(k));
    for (int l = 0; l < 3; ++l) {
      // Both axes run over factors, so the row and the column index are each mapped through kept.
      EXPECT_EQ(state.SIGMA_X(j, l), old.SIGMA_X(k, kept[l]));
      EXPECT_EQ(state.EXX(j, l), old.EXX(k, kept[l]));
    }
  }
  // Worked example of the double mapping: the expected label is 700 + 20 + 4 = 724, while a
  // transposed copy would give 742.
  EXPECT_EQ(state.EXX(1, 2), old.EXX(2, 4));
  // EXPECT_EQ takes -0.0 and 0.0 as equal, so the sign of a kept zero needs its own check.
  EXPECT_TRUE(std::signbit(state.LAM(1, 0)));

  // Shapes along every factor axis.
  EXPECT_EQ(state.LAM.cols(), 3);
  EXPECT_EQ(state.THETA.cols(), 3);
  EXPECT_EQ(state.DELTA.cols(), 3);
  EXPECT_EQ(state.Z.cols(), 3);
  EXPECT_EQ(state.LOGZ.cols(), 3);
  EXPECT_EQ(state.PHI.size(), 3);
  EXPECT_EQ(state.TAU.size(), 3);
  EXPECT_EQ(state.EX.rows(), 3);
  EXPECT_EQ(state.LAM_T_PSI_INV.rows(), 3);
  EXPECT_EQ(state.SIGMA_X.rows(), 3);
  EXPECT_EQ(state.SIGMA_X.cols(), 3);
  EXPECT_EQ(state.EXX.rows(), 3);
  EXPECT_EQ(state.EXX.cols(), 3);
  EXPECT_EQ(state.FACTOR_NONZERO.size(), 3);
  EXPECT_EQ(state.DELTA_SUM.size(), 3);
  EXPECT_EQ(state.LAM_SQUARE_SUM.size(), 3);
  EXPECT_EQ(state.KEPT_INDEX.size(), 3);

  EXPECT_EQ(state.I_K, Eigen::MatrixXd::Identity(3, 3));
  EXPECT_EQ(state.EX_T, state.EX.transpose().eval());

  // The loading update's work matrix and the arrays without a factor axis
  // are not touched.
  EXPECT_EQ(state.RESID_EX.data(), resid_ex);
  EXPECT_EQ(state.RESID_EX, old.RESID_EX);
  EXPECT_EQ(state.Y, old.Y);
  EXPECT_EQ(state.PSI, old.PSI);
  EXPECT_EQ(state.PSI_INV, old.PSI_INV);
  EXPECT_EQ(state.LOGV, old.LOGV);
}

TEST(PruneFactors, KeepsStorageAndContentsWhenNoFactorIsRemoved) {
  ModelState state = make_labelled_state(3);
  // Factor 1 is left with one countable loading, LAM(2, 1) = 112, which is enough to keep it.
  state.LAM(0, 1) = 0.0;
  state.LAM(1, 1) = kNaN;
  // An infinite PHI is not zero, so factor 2 stays.
  state.PHI(2) = kInf;
  const ModelState old = state;
  // Pointers to the members, not to their buffers, so that data() can be read again after the call
  // and show a reallocation.
  const Eigen::MatrixXd* members[] = {&state.LAM,
                                      &state.THETA,
                                      &state.DELTA,
                                      &state.Z,
                                      &state.LOGZ,
                                      &state.EX,
                                      &state.EX_T,
                                      &state.EXX,
                                      &state.SIGMA_X,
                                      &state.LAM_T_PSI_INV,
                                      &state.I_K,
                                      &state.RESID_EX};
  const double* data[std::size(members)];
  for (std::size_t m = 0; m < std::size(members); ++m) {
    data[m] = members[m]->data();
  }
  const double* phi = state.PHI.data();
  const double* tau = state.TAU.data();
  prune_factors(state);

  ASSERT_EQ(state.K, 3);
  for (std::size_t m = 0; m < std::size(members); ++m) {
    SCOPED_TRACE(m);
    EXPECT_EQ(members[m]->data(), data[m]);
  }
  EXPECT_EQ(state.PHI.data(), phi);
  EXPECT_EQ(state.TAU.data(), tau);
  EXPECT_EQ(state.THETA, old.THETA);
  EXPECT_EQ(state.DELTA, old.DELTA);
  EXPECT_EQ(state.Z, old.Z);
  EXPECT_EQ(state.LOGZ, old.LOGZ);
  EXPECT_EQ(state.EX, old.EX);
  EXPECT_EQ(state.EXX, old.EXX);
  EXPECT_EQ(state.TAU, old.TAU);
  EXPECT_EQ(state.PHI(2), kInf);
  // LAM is not compared as a whole above, because its NaN would make the comparison fail even if
  // nothing had changed.
  EXPECT_TRUE(std::isnan(state.LAM(1, 1)));

  Eigen::VectorXd counts(3);
  // Even when nothing is removed, the counts are refreshed and KEPT_INDEX becomes the identity
  // mapping.
  counts << 3, 1, 3;
  EXPECT_EQ(state.FACTOR_NONZERO, counts);
  Eigen::VectorXd indices(3);
  indices << 0, 1, 2;
  EXPECT_EQ(state.KEPT_INDEX, indices);
}

// Whether factor 0 of two survives, for one change of its loadings or PHI.
struct RemovalCase {
  const char* name;
  double lam[3];
  double phi;
  bool kept;
};

TEST(PruneFactors, RemovesFactorsWithoutNonZeroLoadingsOrNonZeroPhi) {
  // A factor is kept when at least one loading and its PHI are each neither zero nor NaN; sign and
  // infinity do not matter. In OneNegativeLoading, -0.25 alone saves the factor beside a zero and
  // a NaN.
  const RemovalCase cases[] = {
      {"PositiveZeros", {0.0, 0.0, 0.0}, 1.0, false},
      {"NegativeZeros", {-0.0, -0.0, -0.0}, 1.0, false},
      {"NaNLoadings", {kNaN, 0.0, kNaN}, 1.0, false},
      {"OneNegativeLoading", {0.0, -0.25, kNaN}, 1.0, true},
      {"InfiniteLoading", {0.0, kInf, 0.0}, 1.0, true},
      {"ZeroPhi", {1.0, 2.0, 3.0}, 0.0, false},
      {"NegativeZeroPhi", {1.0, 2.0, 3.0}, -0.0, false},
      {"NaNPhi", {1.0, 2.0, 3.0}, kNaN, false},
      {"NegativePhi", {1.0, 2.0, 3.0}, -0.5, true},
      {"InfinitePhi", {1.0, 2.0, 3.0}, kInf, true},
  };
  for (const RemovalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ModelState state = make_labelled_state(2);
    state.LAM.col(0) << c.lam[0], c.lam[1], c.lam[2];
    state.PHI(0) = c.phi;
    prune_factors(state);

    ASSERT_EQ(state.K, c.kept ? 2 : 1);
    // Factor 1 always survives, in the last position.
    EXPECT_EQ(state.PHI(state.K - 1), 801.0);
    // The index refers to the state before the call: when factor 0 goes, factor 1 moves to
    // position 0 but is still recorded as 1.
    EXPECT_EQ(state.KEPT_INDEX(state.K - 1), 1.0);
  }
}

TEST(PruneFactors, RemovingEveryFactorLeavesEmptyFactorAxes) {
  ModelState state = make_labelled_state(2);
  // One factor falls to each rule: factor 0 has no non-zero loading, factor 1 has a zero PHI.
  state.LAM.col(0).setZero();
  state.PHI(1) = 0.0;
  prune_factors(state);

  ASSERT_EQ(state.K, 0);
  // Only the factor axis shrinks to zero; the axis over the 3 variables or 2 samples keeps its
  // length. The entries hold references, so they show the state as it is after pruning.
  const struct {
    const char* name;
    const Eigen::MatrixXd& m;
    Eigen::Index rows;
    Eigen::Index cols;
  } shapes[] = {
      {"LAM", state.LAM, 3, 0},
      {"THETA", state.THETA, 3, 0},
      {"DELTA", state.DELTA, 3, 0},
      {"Z", state.Z, 2, 0},
      {"LOGZ", state.LOGZ, 2, 0},
      {"EX", state.EX, 0, 2},
      {"EX_T", state.EX_T, 2, 0},
      {"EXX", state.EXX, 0, 0},
      {"SIGMA_X", state.SIGMA_X, 0, 0},
      {"LAM_T_PSI_INV", state.LAM_T_PSI_INV, 0, 3},
      {"I_K", state.I_K, 0, 0},
  };
  for (const auto& s : shapes) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.m.rows(), s.rows);
    EXPECT_EQ(s.m.cols(), s.cols);
  }
  EXPECT_EQ(state.PHI.size(), 0);
  EXPECT_EQ(state.TAU.size(), 0);
  EXPECT_EQ(state.FACTOR_NONZERO.size(), 0);
  EXPECT_EQ(state.KEPT_INDEX.size(), 0);
  EXPECT_EQ(state.RESID_EX.cols(), 2);

  // With nothing left, a later call selects nothing and changes nothing.
  prune_factors(state);
  EXPECT_EQ(state.K, 0);
  EXPECT_EQ(state.LAM.cols(), 0);
}

}  // namespace
