// The leading principal axes against an exact singular value decomposition
// of the same matrix, on the randomized search and on the exact path taken
// when the genes are few.

#include "fit/principal_components.h"

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "support/flush_to_zero.h"

namespace {

// Five planted directions of well-separated strength over noise: the
// search's test vectors then capture them to working precision.
Eigen::MatrixXd low_rank_data(int P, int N, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  constexpr int kRank = 5;
  Eigen::MatrixXd loadings(P, kRank);
  Eigen::MatrixXd scores(kRank, N);
  for (Eigen::Index e = 0; e < loadings.size(); ++e) loadings.data()[e] = normal(rng);
  for (Eigen::Index e = 0; e < scores.size(); ++e) scores.data()[e] = normal(rng);
  for (int k = 0; k < kRank; ++k) loadings.col(k) *= 10.0 - k;
  Eigen::MatrixXd Y = loadings * scores;
  for (Eigen::Index e = 0; e < Y.size(); ++e) Y.data()[e] += 0.3 * normal(rng);
  return Y;
}

struct Case {
  const char* name;
  int P;
  int N;
  int count;
};

TEST(PrincipalComponents, MatchTheExactDecomposition) {
  const Case cases[] = {
      {"randomized search, genes beyond the search's width", 400, 60, 5},
      {"randomized search, more samples than genes", 300, 900, 5},
      {"exact, no more genes than the width", 20, 50, 5},
      {"exact, every component of a small matrix", 6, 9, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd Y = low_rank_data(c.P, c.N, 20261221);
    gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(rng, 3);
    const PrincipalComponents found = principal_components(Y, Eigen::VectorXd(), c.count, rng);
    gsl_rng_free(rng);

    const Eigen::BDCSVD<Eigen::MatrixXd> svd(Y, Eigen::ComputeThinU);
    ASSERT_EQ(found.axes.rows(), c.P);
    ASSERT_EQ(found.axes.cols(), c.count);
    ASSERT_EQ(found.eigenvalues.size(), c.count);
    // Orthonormal axes.
    EXPECT_LT((found.axes.transpose() * found.axes - Eigen::MatrixXd::Identity(c.count, c.count))
                  .cwiseAbs()
                  .maxCoeff(),
              1e-12);
    for (int k = 0; k < c.count; ++k) {
      SCOPED_TRACE(k);
      const double exact = svd.singularValues()(k) * svd.singularValues()(k);
      // Relative to the largest: the decompositions round differently,
      // about 1e-15 of it in each entry, and the search's error in the
      // fifth eigenvalue is far below 1e-9 of the first with these gaps.
      EXPECT_NEAR(found.eigenvalues(k), exact, 1e-9 * found.eigenvalues(0));
      // The same axis up to its sign: |cos| of the angle is 1.
      EXPECT_NEAR(std::abs(found.axes.col(k).dot(svd.matrixU().col(k))), 1.0, 1e-9);
    }
  }
}

// The axes do not depend on the data's scale: at 2^-1000 (about 1e-301)
// the products of the search would flush to zero and at 2^498 (near the
// reader's bound of 2^504 for this size) they would overflow, and the
// decompositions after them break; scaled inside, the axes are those of the
// data at its own scale, and the eigenvalues those times the scale squared
// (0 below the double range).
TEST(PrincipalComponents, AxesAtEitherEndOfTheDoubleRange) {
  const FlushToZero flush;
  const Eigen::MatrixXd Y = low_rank_data(400, 60, 20261221);
  const auto components = [](const Eigen::MatrixXd& data) {
    gsl_rng* rng = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(rng, 3);
    PrincipalComponents found = principal_components(data, Eigen::VectorXd(), 5, rng);
    gsl_rng_free(rng);
    return found;
  };
  const PrincipalComponents reference = components(Y);
  for (const int exponent : {-1000, 498}) {
    SCOPED_TRACE(exponent);
    const PrincipalComponents found = components(std::ldexp(1.0, exponent) * Y);
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE(k);
      // Rounding of the products only: the scaling itself is exact.
      EXPECT_NEAR(std::abs(found.axes.col(k).dot(reference.axes.col(k))), 1.0, 1e-12);
      EXPECT_NEAR(found.eigenvalues(k),
                  std::ldexp(reference.eigenvalues(k), 2 * exponent),
                  1e-12 * std::ldexp(reference.eigenvalues(0), 2 * exponent));
    }
  }
}

}  // namespace
