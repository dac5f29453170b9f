// The rotation finds sparse columns that a known orthogonal rotation has
// mixed: every column of axes * R is one of the planted columns, up to its
// sign, and R is orthogonal.

#include "fit/independent_rotation.h"

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

namespace {

constexpr int kGenes = 2000;
constexpr int kColumns = 4;
constexpr int kBlock = 100;

// Column k loads on its own block of genes, magnitude 1 to 2 with a random
// sign: the columns are orthogonal, and scaled to unit length.
Eigen::MatrixXd sparse_columns() {
  std::mt19937_64 rng(20261221);
  std::uniform_real_distribution<double> magnitude(1.0, 2.0);
  std::bernoulli_distribution negative(0.5);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(kGenes, kColumns);
  for (int k = 0; k < kColumns; ++k) {
    for (int i = k * kBlock; i < (k + 1) * kBlock; ++i) {
      S(i, k) = (negative(rng) ? -1.0 : 1.0) * magnitude(rng);
    }
    S.col(k).normalize();
  }
  return S;
}

TEST(IndependentRotation, RecoversRotatedSparseColumns) {
  const Eigen::MatrixXd S = sparse_columns();
  std::mt19937_64 rng(7);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd gaussian(kColumns, kColumns);
  for (Eigen::Index e = 0; e < gaussian.size(); ++e) gaussian.data()[e] = normal(rng);
  const Eigen::MatrixXd mixing = Eigen::HouseholderQR<Eigen::MatrixXd>(gaussian).householderQ();
  const Eigen::MatrixXd axes = S * mixing;

  gsl_rng* generator = gsl_rng_alloc(gsl_rng_mt19937);
  gsl_rng_set(generator, 11);
  const Eigen::MatrixXd R = independent_rotation(axes, generator).R;
  gsl_rng_free(generator);

  ASSERT_EQ(R.rows(), kColumns);
  ASSERT_EQ(R.cols(), kColumns);
  EXPECT_LT(
      (R.transpose() * R - Eigen::MatrixXd::Identity(kColumns, kColumns)).cwiseAbs().maxCoeff(),
      1e-12);
  const Eigen::MatrixXd found = axes * R;
  std::vector<bool> matched(kColumns, false);
  for (int k = 0; k < kColumns; ++k) {
    SCOPED_TRACE(k);
    // Unit columns: |cos| is the correlation with the planted column, and
    // the contrast's optimum sits within a small angle of it (about 1e-3
    // for blocks of 100 of 2,000 genes).
    int best = 0;
    double best_cos = 0.0;
    for (int c = 0; c < kColumns; ++c) {
      const double cos = std::abs(found.col(k).dot(S.col(c)));
      if (cos > best_cos) {
        best_cos = cos;
        best = c;
      }
    }
    EXPECT_GT(best_cos, 0.999);
    EXPECT_FALSE(matched[best]) << "two columns found the same planted column";
    matched[best] = true;
  }
}

}  // namespace
