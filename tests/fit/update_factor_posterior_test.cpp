#include "fit/update_factor_posterior.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

#include "fit/blocked_product.h"
#include "support/small_state.h"

namespace {

// Every entry of `actual` equals `expected` exactly.
void expect_matrix_eq(const Eigen::MatrixXd& actual, const Eigen::MatrixXd& expected) {
  ASSERT_EQ(actual.rows(), expected.rows());
  ASSERT_EQ(actual.cols(), expected.cols());
  for (Eigen::Index c = 0; c < expected.cols(); ++c) {
    for (Eigen::Index r = 0; r < expected.rows(); ++r) {
      EXPECT_EQ(actual(r, c), expected(r, c)) << "entry (" << r << ", " << c << ")";
    }
  }
}

Eigen::MatrixXd data_3x2() {
  Eigen::MatrixXd Y(3, 2);
  Y << 1, -2,  //
      3, 0,    //
      -1, 4;
  return Y;
}

TEST(UpdateFactorPosterior, FirstIterationUsesLoadingsTransposed) {
  ModelState state = make_small_state(data_3x2(), 2);
  // LAM^T LAM + I = [[2, 1], [1, 2.5]], determinant 4: its LU factors
  // (pivot 2, multiplier 0.5, U = [[2, 1], [0, 2]]) and the inverse
  // [[0.625, -0.25], [-0.25, 0.5]] are exact in binary.
  state.LAM << 1, 1,  //
      0, 0.5,         //
      0, 0.5;
  update_factor_posterior(state);

  expect_matrix_eq(state.LAM_T_PSI_INV, state.LAM.transpose());
  Eigen::MatrixXd sigma(2, 2);
  sigma << 0.625, -0.25,  //
      -0.25, 0.5;
  expect_matrix_eq(state.SIGMA_X, sigma);

  // SIGMA_X LAM^T worked by hand; every product below is exact.
  Eigen::MatrixXd gain(2, 3);
  gain << 0.375, -0.125, -0.125,  //
      0.25, 0.25, 0.25;
  const Eigen::MatrixXd ex = gain * state.Y;
  expect_matrix_eq(state.EX, ex);
  const Eigen::MatrixXd exx = 2.0 * sigma + ex * ex.transpose();
  expect_matrix_eq(state.EXX, exx);
  expect_matrix_eq(state.EX_T, ex.transpose());
}

TEST(UpdateFactorPosterior, ZeroLoadingsGiveThePrior) {
  ModelState state = make_small_state(data_3x2(), 3);
  state.LAM.setZero();
  state.PSI_INV << 2, 0.5, 4;
  update_factor_posterior(state);

  expect_matrix_eq(state.SIGMA_X, Eigen::MatrixXd::Identity(3, 3));
  expect_matrix_eq(state.EX, Eigen::MatrixXd::Zero(3, 2));
  expect_matrix_eq(state.EXX, 2.0 * Eigen::MatrixXd::Identity(3, 3));
  expect_matrix_eq(state.EX_T, Eigen::MatrixXd::Zero(2, 3));
}

TEST(UpdateFactorPosterior, SingleFactorMatchesScalarClosedForm) {
  ModelState state = make_small_state(data_3x2(), 1);
  state.LAM << 1, 0.5, -1;
  state.PSI_INV << 1, 4, 1;
  update_factor_posterior(state);

  // Row of LAM(i) PSI_INV(i): 1, 2, -1. Precision 1 + 1 + 1 + 1 = 4.
  const double sigma = 1.0 / 4.0;
  Eigen::MatrixXd row(1, 3);
  row << 1, 2, -1;
  expect_matrix_eq(state.LAM_T_PSI_INV, row);
  ASSERT_EQ(state.SIGMA_X.size(), 1);
  EXPECT_EQ(state.SIGMA_X(0, 0), sigma);

  // Sample 0: 1 + 6 + 1 = 8; sample 1: -2 + 0 - 4 = -6.
  const double ex0 = sigma * 8.0;
  const double ex1 = sigma * -6.0;
  ASSERT_EQ(state.EX.rows(), 1);
  ASSERT_EQ(state.EX.cols(), 2);
  EXPECT_EQ(state.EX(0, 0), ex0);
  EXPECT_EQ(state.EX(0, 1), ex1);
  EXPECT_EQ(state.EXX(0, 0), 2.0 * sigma + (ex0 * ex0 + ex1 * ex1));
}

// Generic values, not exact in binary: the results are checked against the
// equations they solve, up to rounding.
TEST(UpdateFactorPosterior, MomentsSolveThePosteriorEquations) {
  Eigen::MatrixXd Y(5, 4);
  Y << 0.3, -1.2, 2.5, 0.7,  //
      1.1, 0.4, -0.6, -2.2,  //
      -0.9, 1.8, 0.2, 0.5,   //
      2.0, -0.3, -1.4, 1.6,  //
      0.1, 0.9, 1.3, -0.8;
  ModelState state = make_small_state(Y, 3);
  state.LAM << 0.8, -0.1, 1.3,  //
      -0.4, 0.9, 0.2,           //
      1.7, 0.3, -0.6,           //
      0.05, -1.1, 0.4,          //
      -0.7, 0.6, 1.0;
  state.PSI_INV << 1.5, 0.25, 3.0, 0.8, 2.2;
  update_factor_posterior(state);

  const Eigen::MatrixXd weighted = state.LAM.transpose() * state.PSI_INV.asDiagonal();
  const Eigen::MatrixXd precision = weighted * state.LAM + Eigen::MatrixXd::Identity(3, 3);
  // Entries of order 1 to 10 over a 3 x 3 or 3 x 5 sum: a few ulps each.
  constexpr double kTolerance = 1e-13;

  EXPECT_TRUE((state.LAM_T_PSI_INV - weighted).isZero(kTolerance));
  EXPECT_TRUE((precision * state.SIGMA_X - Eigen::MatrixXd::Identity(3, 3)).isZero(kTolerance));
  EXPECT_TRUE((precision * state.EX - weighted * Y).isZero(kTolerance));
  const Eigen::MatrixXd spread = state.EXX - state.EX * state.EX.transpose();
  EXPECT_TRUE((spread - 4.0 * state.SIGMA_X).isZero(kTolerance));
  expect_matrix_eq(state.EX_T, state.EX.transpose());
}

// With many variables the K x P passes run in blocks of columns; every
// value must still be the one the same products, block by block, give.
TEST(UpdateFactorPosterior, ManyVariablesMatchBlockedProducts) {
  constexpr int P = 1100;
  const Eigen::MatrixXd Y = Eigen::MatrixXd::Random(P, 3);
  ModelState state = make_small_state(Y, 3);
  state.PSI_INV = Eigen::VectorXd::Random(P).cwiseAbs();
  update_factor_posterior(state);

  const Eigen::MatrixXd weighted = state.LAM.transpose() * state.PSI_INV.asDiagonal();
  expect_matrix_eq(state.LAM_T_PSI_INV, weighted);
  // Both products over the variables run in fixed blocks of them, whose
  // partial products are added in increasing order, so that their rounding
  // does not depend on the thread count: the K x K precision, then the
  // factor means from each block's columns of the gain.
  ASSERT_LT(kProductDepthBlock, P);
  Eigen::MatrixXd precision = Eigen::MatrixXd::Zero(3, 3);
  for (Eigen::Index begin = 0; begin < P; begin += kProductDepthBlock) {
    const Eigen::Index size = std::min<Eigen::Index>(kProductDepthBlock, P - begin);
    const Eigen::MatrixXd partial =
        weighted.middleCols(begin, size) * state.LAM.middleRows(begin, size);
    precision = begin == 0 ? partial : Eigen::MatrixXd(precision + partial);
  }
  precision += Eigen::MatrixXd::Identity(3, 3);
  const Eigen::MatrixXd sigma = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();
  expect_matrix_eq(state.SIGMA_X, sigma);
  Eigen::MatrixXd ex;
  for (Eigen::Index begin = 0; begin < P; begin += kProductDepthBlock) {
    const Eigen::Index size = std::min<Eigen::Index>(kProductDepthBlock, P - begin);
    const Eigen::MatrixXd gain = sigma * weighted.middleCols(begin, size);
    const Eigen::MatrixXd partial = gain * Y.middleRows(begin, size);
    ex = begin == 0 ? partial : Eigen::MatrixXd(ex + partial);
  }
  expect_matrix_eq(state.EX, ex);
}

// Late in a fit nearly every loading is +0.0: blocks of variables less than
// a quarter full form the precision and the gain from their non-zeros, and
// a block holding a -0.0 loading keeps the library products. Both must
// still solve the posterior equations.
TEST(UpdateFactorPosterior, SparseLoadingsSolveThePosteriorEquations) {
  constexpr int P = 1100;
  constexpr int K = 5;
  Eigen::MatrixXd Y(P, 4);
  for (int i = 0; i < P; ++i) {
    for (int n = 0; n < 4; ++n) Y(i, n) = std::sin(0.2 + 0.37 * i + 1.3 * n);
  }
  ModelState state = make_small_state(Y, K);
  state.LAM.setZero();
  for (int i = 0; i < P; i += 3) state.LAM(i, (i / 3) % K) = std::cos(0.11 * i);
  state.LAM(7, 2) = 0.5;
  state.LAM(900, 1) = -0.0;  // the third block keeps the library products
  for (int i = 0; i < P; ++i) state.PSI_INV(i) = 0.5 + 0.25 * (i % 7);
  update_factor_posterior(state);

  const Eigen::MatrixXd weighted = state.LAM.transpose() * state.PSI_INV.asDiagonal();
  expect_matrix_eq(state.LAM_T_PSI_INV, weighted);
  const Eigen::MatrixXd precision = weighted * state.LAM + Eigen::MatrixXd::Identity(K, K);
  // Entries of order 1 to 100 summed over 1,100 variables in another order.
  constexpr double kTolerance = 1e-11;
  EXPECT_TRUE((precision * state.SIGMA_X - Eigen::MatrixXd::Identity(K, K)).isZero(kTolerance));
  EXPECT_TRUE((precision * state.EX - weighted * Y).isZero(kTolerance));
  const Eigen::MatrixXd spread = state.EXX - state.EX * state.EX.transpose();
  EXPECT_TRUE((spread - 4.0 * state.SIGMA_X).isZero(kTolerance));
}

TEST(UpdateFactorPosterior, KeepsStorageWhileFactorCountIsUnchanged) {
  ModelState state = make_small_state(data_3x2(), 2);
  update_factor_posterior(state);
  const double* lam_t_psi_inv = state.LAM_T_PSI_INV.data();
  const double* sigma_x = state.SIGMA_X.data();
  const double* ex = state.EX.data();
  const double* exx = state.EXX.data();
  const double* ex_t = state.EX_T.data();

  state.LAM *= 0.5;
  update_factor_posterior(state);
  EXPECT_EQ(state.LAM_T_PSI_INV.data(), lam_t_psi_inv);
  EXPECT_EQ(state.SIGMA_X.data(), sigma_x);
  EXPECT_EQ(state.EX.data(), ex);
  EXPECT_EQ(state.EXX.data(), exx);
  EXPECT_EQ(state.EX_T.data(), ex_t);
}

TEST(UpdateFactorPosterior, RunsWithNoFactors) {
  ModelState state = make_small_state(data_3x2(), 0);
  update_factor_posterior(state);

  EXPECT_EQ(state.LAM_T_PSI_INV.rows(), 0);
  EXPECT_EQ(state.LAM_T_PSI_INV.cols(), 3);
  EXPECT_EQ(state.SIGMA_X.size(), 0);
  EXPECT_EQ(state.EX.rows(), 0);
  EXPECT_EQ(state.EX.cols(), 2);
  EXPECT_EQ(state.EXX.size(), 0);
  EXPECT_EQ(state.EX_T.rows(), 2);
  EXPECT_EQ(state.EX_T.cols(), 0);
}

}  // namespace
