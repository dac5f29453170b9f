#include "fit/count_nonzero_loadings.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CountNonzeroLoadings, SkipsZerosOfBothSignsAndNaN) {
  // Tiny normal values only: a denormal would read as zero once the program
  // has switched on flush-to-zero, and tests share one process.
  Eigen::MatrixXd LAM(4, 3);
  LAM << 0.0, -0.0, kNaN,                     //
      -kNaN, kInf, -kInf,                     //
      1e-300, -2.2250738585072014e-308, 1.0,  //
      -2.5, 0.0, 0.0;
  EXPECT_EQ(count_nonzero_loadings(LAM), 6);
}

TEST(CountNonzeroLoadings, CountsEveryColumn) {
  Eigen::MatrixXd LAM = Eigen::MatrixXd::Zero(5, 4);
  LAM(4, 3) = 0.25;
  LAM(0, 0) = -1.0;
  LAM.col(2).setConstant(3.0);
  EXPECT_EQ(count_nonzero_loadings(LAM), 7);
  EXPECT_EQ(count_nonzero_loadings(Eigen::MatrixXd(5, 0)), 0);
}

TEST(CountNonzeroLoadings, LargeMatricesCountEachColumnOnSeveralThreads) {
  // Large enough to be shared out over threads; column k has 100 k non-zero
  // loadings, so the total is 100 (0 + 1 + ... + 49) = 122,500.
  Eigen::MatrixXd LAM = Eigen::MatrixXd::Zero(6000, 50);
  for (Eigen::Index k = 0; k < 50; ++k) {
    LAM.col(k).head(100 * k).setConstant(k % 2 == 0 ? 2.0 : -1.0);
  }
  const int saved_threads = omp_get_max_threads();
  omp_set_num_threads(3);
  EXPECT_EQ(count_nonzero_loadings(LAM), 122500);
  Eigen::VectorXd counts;
  count_nonzero_by_column(LAM, counts);
  omp_set_num_threads(saved_threads);
  ASSERT_EQ(counts.size(), 50);
  for (Eigen::Index k = 0; k < 50; ++k) EXPECT_EQ(counts(k), 100.0 * static_cast<double>(k));
}

}  // namespace
