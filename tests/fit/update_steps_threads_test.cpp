// The update steps give the same bits on one thread and on several: every
// blocked product and every element-wise pass must compute each value by
// the same operations in the same order, whichever thread computes it. The
// result files hold six significant digits, so this compares the state
// itself.

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <cstring>
#include <random>
#include <vector>

#include "fit/fitting_loop.h"
#include "model/model_state.h"

namespace {

// Large enough that the products a genome-sized fit splits over threads are
// split here too (the factor means take 6000 x 200 x 50 = 60 million
// multiply-adds), and so are the element-wise passes and both counts of
// non-zero loadings (300,000 loadings).
constexpr int kGenes = 6000;
constexpr int kSamples = 200;
constexpr int kFactors = 50;
constexpr int kPlanted = 6;
constexpr int kIterations = 25;

// Six factors on overlapping blocks of 1,500 genes, with noise.
Eigen::MatrixXd planted_loadings() {
  std::mt19937_64 rng(20261221);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(kGenes, kPlanted);
  for (int k = 0; k < kPlanted; ++k) {
    for (int i = k * 900; i < k * 900 + 1500; ++i) loadings(i, k) = 1.0 + 0.5 * normal(rng);
  }
  return loadings;
}

Eigen::MatrixXd planted_data() {
  std::mt19937_64 rng(20261222);
  std::normal_distribution<double> normal(0.0, 1.0);
  const Eigen::MatrixXd loadings = planted_loadings();
  Eigen::MatrixXd scores(kPlanted, kSamples);
  for (Eigen::Index e = 0; e < scores.size(); ++e) scores.data()[e] = normal(rng);
  Eigen::MatrixXd Y = loadings * scores;
  for (Eigen::Index e = 0; e < Y.size(); ++e) Y.data()[e] += 0.5 * normal(rng);
  return Y;
}

// With `sparse`, the fit starts as late fits run: past the first 1,000
// genes only the planted loadings are non-zero, so that most blocks of
// rows are formed from their non-zero loadings.
ModelState fit_with_threads(int threads, bool sparse) {
  omp_set_num_threads(threads);
  ModelState state = init_model_state(planted_data(), kFactors, 7);
  if (sparse) {
    const Eigen::MatrixXd planted = planted_loadings();
    for (int i = 1000; i < kGenes; ++i) {
      for (int k = 0; k < kFactors; ++k) {
        if (k >= kPlanted || planted(i, k) == 0.0) state.LAM(i, k) = 0.0;
      }
    }
  }
  const std::vector<UpdateStep> steps = default_update_steps();
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    for (UpdateStep step : steps) step(state);
  }
  return state;
}

template <typename Matrix>
bool same_bits(const Matrix& a, const Matrix& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<std::size_t>(a.size())) == 0;
}

class UpdateStepsThreads : public ::testing::TestWithParam<bool> {};

TEST_P(UpdateStepsThreads, OneThreadAndSeveralGiveTheSameBits) {
  const int saved_threads = omp_get_max_threads();
  const ModelState one = fit_with_threads(1, GetParam());
  const ModelState three = fit_with_threads(3, GetParam());
  omp_set_num_threads(saved_threads);

  ASSERT_EQ(one.K, three.K);
  EXPECT_TRUE(same_bits(one.LAM, three.LAM));
  EXPECT_TRUE(same_bits(one.EX, three.EX));
  EXPECT_TRUE(same_bits(one.EXX, three.EXX));
  EXPECT_TRUE(same_bits(one.SIGMA_X, three.SIGMA_X));
  EXPECT_TRUE(same_bits(one.THETA, three.THETA));
  EXPECT_TRUE(same_bits(one.DELTA, three.DELTA));
  EXPECT_TRUE(same_bits(one.PHI, three.PHI));
  EXPECT_TRUE(same_bits(one.TAU, three.TAU));
  EXPECT_TRUE(same_bits(one.Z, three.Z));
  EXPECT_TRUE(same_bits(one.LOGV, three.LOGV));
  EXPECT_TRUE(same_bits(one.PSI, three.PSI));
  EXPECT_TRUE(same_bits(one.FACTOR_NONZERO, three.FACTOR_NONZERO));
  EXPECT_EQ(std::memcmp(&one.ETA, &three.ETA, sizeof one.ETA), 0);
}

INSTANTIATE_TEST_SUITE_P(Starts, UpdateStepsThreads, ::testing::Values(false, true));

}  // namespace
