#include "fit/principal_components.h"

#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>

#include "fit/blocked_product.h"
#include "fit/sample_sums.h"

namespace {

// Samples per block of the products over this process's samples.
constexpr Eigen::Index kSampleBlock = 256;

double work_of(const Eigen::Ref<const Eigen::MatrixXd>& Y, Eigen::Index width) {
  return static_cast<double>(Y.rows()) * static_cast<double>(Y.cols()) * static_cast<double>(width);
}

// Q^T Y (width x N), one block of samples at a time; each block is one
// product over the whole depth, whatever thread takes it. The columns of
// samples outside the subset `weight` selects are zero.
Eigen::MatrixXd project_samples(const Eigen::MatrixXd& Q,
                                const Eigen::Ref<const Eigen::MatrixXd>& Y,
                                const Eigen::VectorXd& weight) {
  Eigen::MatrixXd projected(Q.cols(), Y.cols());
  const Eigen::Index N = Y.cols();
  const Eigen::Index blocks = block_count(N, kSampleBlock);
  for_each_block(
      blocks, blocks > 1 && parallel_product_work(work_of(Y, Q.cols())), [&](Eigen::Index b) {
        const Eigen::Index begin = b * kSampleBlock;
        const Eigen::Index size = std::min(kSampleBlock, N - begin);
        projected.middleCols(begin, size).noalias() = Q.transpose() * Y.middleCols(begin, size);
      });
  if (weight.size() > 0) {
    for (Eigen::Index j = 0; j < N; ++j) {
      if (weight(j) == 0.0) projected.col(j).setZero();
    }
  }
  return projected;
}

// The products of the search square the data's magnitude: from values near
// 1e-160 they flush to zero, from values near 1e150 they overflow, and the
// decompositions that follow break. The axes do not depend on the data's
// scale, so the products are formed on the data divided by 2^exponent, the
// power of two of their largest magnitude over all samples, without copying
// Y: Q is divided before the first product and the image after the second.
// A power of two is exact, so the axes are those of the unscaled products
// wherever those stay in range; data within 2^+-kUnscaledExponent of 1 are
// not scaled at all.
constexpr int kUnscaledExponent = 100;

int scaling_exponent(const Eigen::Ref<const Eigen::MatrixXd>& Y) {
  const double largest = largest_over_samples(Y.size() == 0 ? 0.0 : Y.cwiseAbs().maxCoeff());
  if (largest == 0.0) return 0;
  const int exponent = std::ilogb(largest);
  return exponent < -kUnscaledExponent || exponent > kUnscaledExponent ? exponent : 0;
}

// Y Y^T Q over every sample of the fit, orthonormalised.
Eigen::MatrixXd next_subspace(const Eigen::MatrixXd& Q,
                              const Eigen::Ref<const Eigen::MatrixXd>& Y,
                              const Eigen::VectorXd& weight,
                              int exponent) {
  const Eigen::MatrixXd projected = project_samples(std::ldexp(1.0, -exponent) * Q, Y, weight);
  Eigen::MatrixXd image(Y.rows(), Q.cols());
  const Eigen::Index P = Y.rows();
  const Eigen::Index blocks = block_count(P, kProductRowBlock);
  for_each_block(
      blocks, blocks > 1 && parallel_product_work(work_of(Y, Q.cols())), [&](Eigen::Index b) {
        const Eigen::Index begin = b * kProductRowBlock;
        const Eigen::Index size = std::min(kProductRowBlock, P - begin);
        image.middleRows(begin, size).noalias() = Y.middleRows(begin, size) * projected.transpose();
      });
  sum_over_samples(image);
  if (exponent != 0) image *= std::ldexp(1.0, -exponent);
  const Eigen::HouseholderQR<Eigen::MatrixXd> qr(image);
  return qr.householderQ() * Eigen::MatrixXd::Identity(image.rows(), image.cols());
}

}  // namespace

PrincipalComponents principal_components(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                                         const Eigen::VectorXd& weight,
                                         int count,
                                         gsl_rng* rng) {
  const Eigen::Index P = Y.rows();
  const Eigen::Index width = std::min<Eigen::Index>(count + kSubspaceOversampling, P);
  const int exponent = scaling_exponent(Y);
  Eigen::MatrixXd Q;
  if (width == P) {
    Q = Eigen::MatrixXd::Identity(P, P);
  } else {
    Eigen::MatrixXd test_vectors(P, width);
    for (Eigen::Index i = 0; i < P; ++i) {
      for (Eigen::Index c = 0; c < width; ++c) test_vectors(i, c) = gsl_ran_gaussian(rng, 1.0);
    }
    Q = next_subspace(test_vectors, Y, weight, exponent);
    for (int step = 0; step < kSubspacePowerSteps; ++step) {
      Q = next_subspace(Q, Y, weight, exponent);
    }
  }

  // The eigenvalues of Q^T Y Y^T Q are those of Y Y^T on the subspace.
  const Eigen::MatrixXd projected = project_samples(std::ldexp(1.0, -exponent) * Q, Y, weight);
  Eigen::MatrixXd small = projected * projected.transpose();
  sum_over_samples(small);
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(small);

  // The solver sorts its eigenvalues in increasing order.
  PrincipalComponents components;
  components.eigenvalues = eigen.eigenvalues().tail(count).reverse();
  if (exponent != 0) {
    for (double& value : components.eigenvalues) value = std::ldexp(value, 2 * exponent);
  }
  components.axes = Q * eigen.eigenvectors().rightCols(count).rowwise().reverse();
  return components;
}
