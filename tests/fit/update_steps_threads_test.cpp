// The update steps give the same bits on one thread and on several: every
// blocked product and every element-wise pass must compute each value by
// the same operations in the same order, whichever thread computes it. The
// result files hold six significant digits, so this compares the state
// itself.

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fit/fitting_loop.h"
#include "model/model_state.h"

namespace {

// A fit's shape and start. The bulk shape is large enough that the
// products a genome-sized fit splits over threads are split here too (the
// factor means take 6000 x 200 x 50 = 60 million multiply-adds), and so are
// the element-wise passes and both counts of non-zero loadings (300,000
// loadings). The single-cell shape has more samples than genes: the factor
// means are cut by blocks of samples, and Y EX_T by chunks of samples.
// With `sparse`, the fit starts as late fits run: past the first sixth of
// the genes only the planted loadings are non-zero, so that most blocks of
// rows are formed from their non-zero loadings.
struct FitShape {
  const char* name;
  int genes;
  int samples;
  bool sparse;
};

// Names the shape in the test's listing.
void PrintTo(const FitShape& shape, std::ostream* os) { *os << shape.name; }

constexpr int kFactors = 50;
constexpr int kPlanted = 6;
constexpr int kIterations = 25;

// Six factors on overlapping blocks of a quarter of the genes, with noise.
Eigen::MatrixXd planted_loadings(int genes) {
  std::mt19937_64 rng(20261221);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(genes, kPlanted);
  const int length = genes / 4;
  const int stride = genes * 3 / 20;
  for (int k = 0; k < kPlanted; ++k) {
    for (int i = k * stride; i < k * stride + length; ++i) {
      loadings(i, k) = 1.0 + 0.5 * normal(rng);
    }
  }
  return loadings;
}

Eigen::MatrixXd planted_data(const FitShape& shape) {
  std::mt19937_64 rng(20261222);
  std::normal_distribution<double> normal(0.0, 1.0);
  const Eigen::MatrixXd loadings = planted_loadings(shape.genes);
  Eigen::MatrixXd scores(kPlanted, shape.samples);
  for (Eigen::Index e = 0; e < scores.size(); ++e) scores.data()[e] = normal(rng);
  Eigen::MatrixXd Y = loadings * scores;
  for (Eigen::Index e = 0; e < Y.size(); ++e) Y.data()[e] += 0.5 * normal(rng);
  return Y;
}

ModelState fit_with_threads(int threads, const FitShape& shape) {
  omp_set_num_threads(threads);
  ModelState state = init_model_state(planted_data(shape), kFactors, 7);
  if (shape.sparse) {
    const Eigen::MatrixXd planted = planted_loadings(shape.genes);
    for (int i = shape.genes / 6; i < shape.genes; ++i) {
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

class UpdateStepsThreads : public ::testing::TestWithParam<FitShape> {};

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

INSTANTIATE_TEST_SUITE_P(Shapes,
                         UpdateStepsThreads,
                         ::testing::Values(FitShape{"BulkDense", 6000, 200, false},
                                           FitShape{"BulkSparse", 6000, 200, true},
                                           FitShape{"SingleCell", 400, 5000, false}),
                         [](const ::testing::TestParamInfo<FitShape>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
