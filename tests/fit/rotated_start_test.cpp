// The starting loadings from the rotated principal axes: each planted
// module is one column, the implied scores have unit variance, a matrix
// with fewer components than factors leaves the rest zero, and the thread
// count changes no bit.

#include "fit/rotated_start.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <cstring>
#include <random>

#include "model/model_state.h"

namespace {

// `modules` modules on their own blocks of `block` genes, loadings of
// magnitude 1 to 2 with random signs, standard normal scores, noise of
// standard deviation 0.3.
Eigen::MatrixXd module_data(int P, int N, int modules, int block, Eigen::MatrixXd* loadings) {
  std::mt19937_64 rng(20261221);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> magnitude(1.0, 2.0);
  Eigen::MatrixXd L = Eigen::MatrixXd::Zero(P, modules);
  for (int k = 0; k < modules; ++k) {
    for (int i = k * block; i < (k + 1) * block; ++i) {
      L(i, k) = (normal(rng) < 0.0 ? -1.0 : 1.0) * magnitude(rng);
    }
  }
  Eigen::MatrixXd scores(modules, N);
  for (Eigen::Index e = 0; e < scores.size(); ++e) scores.data()[e] = normal(rng);
  Eigen::MatrixXd Y = L * scores;
  for (Eigen::Index e = 0; e < Y.size(); ++e) Y.data()[e] += 0.3 * normal(rng);
  if (loadings != nullptr) *loadings = L;
  return Y;
}

double abs_correlation(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  const Eigen::VectorXd x = a.array() - a.mean();
  const Eigen::VectorXd y = b.array() - b.mean();
  return std::abs(x.dot(y)) / std::sqrt(x.squaredNorm() * y.squaredNorm());
}

TEST(RotatedStart, EachModuleIsOneColumnWithScoresOfUnitVariance) {
  constexpr int kModules = 3;
  constexpr int kFactors = 6;
  Eigen::MatrixXd planted;
  const Eigen::MatrixXd Y = module_data(400, 80, kModules, 60, &planted);
  ModelState state = init_model_state(Y, kFactors, 5);
  start_from_rotated_components(state, 5);

  for (int m = 0; m < kModules; ++m) {
    SCOPED_TRACE(m);
    double best = 0.0;
    for (int k = 0; k < kFactors; ++k) {
      best = std::max(best, abs_correlation(state.LAM.col(k), planted.col(m)));
    }
    EXPECT_GT(best, 0.99);
  }
  // The least-squares scores of the loadings, (LAM^T LAM)^-1 LAM^T Y, have
  // unit mean square over the samples; the solve loses a few digits.
  const Eigen::MatrixXd scores = state.LAM.colPivHouseholderQr().solve(Y);
  const Eigen::VectorXd mean_square = scores.rowwise().squaredNorm() / 80.0;
  for (int k = 0; k < kFactors; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(mean_square(k), 1.0, 1e-9);
    EXPECT_GT(state.LAM.col(k).array().cube().sum(), 0.0) << "the strongest loadings are negative";
  }
}

TEST(RotatedStart, FactorsBeyondTheDataRankStartAtZero) {
  const struct {
    const char* name;
    int P;
    int N;
    bool centred;
    int rank;
  } cases[] = {
      {"fewer samples than factors", 50, 4, false, 4},
      {"centred: one rank fewer", 50, 4, true, 3},
      {"fewer genes than factors", 3, 40, false, 3},
  };
  constexpr int kFactors = 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Eigen::MatrixXd Y = module_data(c.P, c.N, 1, 2, nullptr);
    if (c.centred) Y = Y.colwise() - Y.rowwise().mean();
    ModelState state = init_model_state(Y, kFactors, 2);
    start_from_rotated_components(state, 2);
    for (int k = 0; k < kFactors; ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(state.LAM.col(k).isZero(0.0), k >= c.rank);
    }
  }
}

TEST(RotatedStart, OneThreadAndSeveralGiveTheSameBits) {
  // Large enough that the search's products and the rotation's sums are
  // spread over the team.
  const Eigen::MatrixXd Y = module_data(3000, 300, 5, 200, nullptr);
  const int saved = omp_get_max_threads();
  Eigen::MatrixXd LAM[2];
  const int threads[2] = {1, 3};
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(threads[t]);
    ModelState state = init_model_state(Y, 30, 9);
    start_from_rotated_components(state, 9);
    LAM[t] = state.LAM;
  }
  omp_set_num_threads(saved);
  ASSERT_EQ(LAM[0].size(), LAM[1].size());
  EXPECT_EQ(std::memcmp(LAM[0].data(), LAM[1].data(), sizeof(double) * LAM[0].size()), 0);
}

}  // namespace
