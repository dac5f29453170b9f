/*
 * Checks the state init_model_state builds from a data matrix, a factor count and a seed: its
 * sizes, its starting values and its random loadings. The loadings are compared with deviates
 * drawn here straight from GSL under the same seed, so both the generator and the order in which
 * draws are used are fixed. Comparisons are exact throughout.
 */
#include "model/model_state.h"

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The standard normal deviates GSL's MT19937 gives for `seed`, drawn here
// independently of the code under test.
std::vector<double> gaussian_draws(std::uint64_t seed, int count) {
  gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(rng, seed);
  std::vector<double> draws;
  // gsl_ran_gaussian rejects some candidates and so uses a varying number of generator outputs per
  // deviate; the sequences agree only if the loadings come from the same sampler, not just the
  // same seed.
  for (int d = 0; d < count; ++d) draws.push_back(gsl_ran_gaussian(rng, 1.0));
  gsl_rng_free(rng);
  return draws;
}

// Entries are multiples of 0.5, so their squares and sums are exact in binary and can be compared
// without a tolerance.
Eigen::MatrixXd small_data(int P, int N) {
  Eigen::MatrixXd Y(P, N);
  for (int i = 0; i < P; ++i) {
    for (int j = 0; j < N; ++j) Y(i, j) = 0.5 * i - j;
  }
  return Y;
}

bool all_equal(const Eigen::MatrixXd& matrix, double value) {
  return (matrix.array() == value).all();
}

TEST(InitModelState, BuildsTheDefaultFiftyFactorState) {
  // P = 4, N = 3 and K = 50 all differ, so a member built with two dimensions swapped fails the
  // shape table.
  const Eigen::MatrixXd Y = small_data(4, 3);
  const ModelState state = init_model_state(Y, 50, 7);
  EXPECT_EQ(state.P, 4);
  EXPECT_EQ(state.N, 3);
  EXPECT_EQ(state.K, 50);
  EXPECT_EQ(state.Y, Y);

  struct Shape {
    const char* name;
    const Eigen::MatrixXd& member;
    Eigen::Index rows;
    Eigen::Index cols;
  };
  // Shape refers to an Eigen::MatrixXd, so these one-column members are copied into that type to
  // share a table with the matrices; some copies serve the value checks below as well.
  const Eigen::MatrixXd PHI = state.PHI;
  const Eigen::MatrixXd TAU = state.TAU;
  const Eigen::MatrixXd LOGV = state.LOGV;
  const Eigen::MatrixXd PSI = state.PSI;
  const Eigen::MatrixXd PSI_INV = state.PSI_INV;
  const Eigen::MatrixXd FACTOR_NONZERO = state.FACTOR_NONZERO;
  const Eigen::MatrixXd DELTA_SUM = state.DELTA_SUM;
  const Eigen::MatrixXd LAM_SQUARE_SUM = state.LAM_SQUARE_SUM;
  const Eigen::MatrixXd KEPT_INDEX = state.KEPT_INDEX;
  const Shape shapes[] = {
      {"LAM", state.LAM, 4, 50},
      {"THETA", state.THETA, 4, 50},
      {"DELTA", state.DELTA, 4, 50},
      {"PHI", PHI, 50, 1},
      {"TAU", TAU, 50, 1},
      {"Z", state.Z, 2, 50},
      {"LOGV", LOGV, 2, 1},
      {"EX", state.EX, 50, 3},
      {"EXX", state.EXX, 50, 50},
      {"PSI", PSI, 4, 1},
      {"PSI_INV", PSI_INV, 4, 1},
      {"I_K", state.I_K, 50, 50},
      {"LAM_T_PSI_INV", state.LAM_T_PSI_INV, 50, 4},
      {"SIGMA_X", state.SIGMA_X, 50, 50},
      {"EX_T", state.EX_T, 3, 50},
      {"RESID_EX", state.RESID_EX, 4, 50},
      {"LOGZ", state.LOGZ, 2, 50},
      {"FACTOR_NONZERO", FACTOR_NONZERO, 50, 1},
      {"DELTA_SUM", DELTA_SUM, 50, 1},
      {"LAM_SQUARE_SUM", LAM_SQUARE_SUM, 50, 1},
      {"KEPT_INDEX", KEPT_INDEX, 50, 1},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_EQ(shape.member.rows(), shape.rows);
    EXPECT_EQ(shape.member.cols(), shape.cols);
  }

  EXPECT_TRUE(all_equal(state.THETA, 1.0));
  EXPECT_TRUE(all_equal(state.DELTA, 1.0));
  EXPECT_TRUE(all_equal(PHI, 1.0));
  EXPECT_TRUE(all_equal(TAU, 1.0));
  EXPECT_TRUE(all_equal(PSI, 1.0));
  EXPECT_TRUE(all_equal(PSI_INV, 1.0));
  // Each column of Z splits evenly over its two rows, 0.5 + 0.5 = 1, and LOGV and LOGZ hold the
  // matching logarithm, log 0.5 = -log 2.
  EXPECT_TRUE(all_equal(state.Z, 0.5));
  EXPECT_TRUE(all_equal(state.Z.colwise().sum(), 1.0));
  // The double nearest to -log 2, written out rather than computed.
  EXPECT_TRUE(all_equal(LOGV, -0.6931471805599453));
  EXPECT_TRUE(all_equal(state.LOGZ, -0.6931471805599453));
  EXPECT_EQ(state.I_K, Eigen::MatrixXd::Identity(50, 50));
  for (const Eigen::MatrixXd* zero :
       {&state.EX, &state.EXX, &state.LAM_T_PSI_INV, &state.SIGMA_X, &state.EX_T}) {
    EXPECT_TRUE(all_equal(*zero, 0.0));
  }
  EXPECT_EQ(state.GAMMA, 1.0);
  EXPECT_EQ(state.itr, 0);
  EXPECT_EQ(state.N_AS_DOUBLE, 3.0);
  EXPECT_EQ(state.INV_N, 1.0 / 3.0);
  // Y(i, j) = 0.5 i - j: the sums of squares over j = 0, 1, 2 of each row.
  ASSERT_EQ(state.YY.size(), 4);
  // Row 0 is 0, -1, -2, giving 0 + 1 + 4 = 5; row 1 is 0.5, -0.5, -1.5, giving 0.25 + 0.25 + 2.25
  // = 2.75.
  EXPECT_EQ(state.YY(0), 5.0);
  EXPECT_EQ(state.YY(1), 2.75);
  EXPECT_EQ(state.YY(2), 2.0);
  EXPECT_EQ(state.YY(3), 2.75);
  ASSERT_EQ(state.NONZERO_HISTORY.size(), 1000000);
  EXPECT_TRUE(all_equal(state.NONZERO_HISTORY, 0.0));
}

TEST(InitModelState, SameSeedGivesSameLoadings) {
  const ModelState first = init_model_state(small_data(6, 2), 5, 20240601);
  const ModelState again = init_model_state(small_data(6, 2), 5, 20240601);
  // A neighbouring seed must already change the loadings, which shows that the seed is really
  // used.
  const ModelState other = init_model_state(small_data(6, 2), 5, 20240602);
  EXPECT_EQ(first.LAM, again.LAM);
  EXPECT_NE(first.LAM, other.LAM);
}

// The draws are consumed variable by variable, all factors of variable 0
// first: down the only column when K = 1, along the only row when P = 1.
TEST(InitModelState, DrawsLoadingsVariableByVariable) {
  struct Case {
    int P;
    int K;
  };
  // With K = 1 or P = 1 both fill orders give the same result; only the 3 by 4 case tells them
  // apart.
  const Case cases[] = {{6, 1}, {1, 6}, {3, 4}};
  constexpr std::uint64_t kSeed = 98765;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "P = " << c.P << ", K = " << c.K);
    const ModelState state = init_model_state(small_data(c.P, 2), c.K, kSeed);
    const std::vector<double> draws = gaussian_draws(kSeed, c.P * c.K);
    for (int i = 0; i < c.P; ++i) {
      for (int k = 0; k < c.K; ++k) {
        // For P = 3 and K = 4, LAM(1, 2) must be draw 1 * 4 + 2 = 6; filling column by column
        // would put draw 2 * 3 + 1 = 7 there. A draw used up before the loadings would shift every
        // entry.
        EXPECT_EQ(state.LAM(i, k), draws[static_cast<std::size_t>(i * c.K + k)]);
      }
    }
  }
}

}  // namespace
