#include "fit/independent_rotation.h"

#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>

#include "fit/blocked_product.h"

namespace {

// R (R^T R)^(-1/2): the orthogonal matrix nearest to R, which treats every
// column alike (taking them out one after another would favour the first).
Eigen::MatrixXd symmetric_orthogonalisation(const Eigen::MatrixXd& R) {
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(R.transpose() * R);
  const Eigen::VectorXd inverse_root = eigen.eigenvalues().cwiseSqrt().cwiseInverse();
  const Eigen::MatrixXd root_inverse =
      eigen.eigenvectors() * inverse_root.asDiagonal() * eigen.eigenvectors().transpose();
  return R * root_inverse;
}

// Over the genes, for U = X R: X^T tanh(U) in the first r columns, then the
// column sums of tanh'(U) = 1 - tanh(U)^2 and of U^4. Each depth block of
// genes gives its share.
Eigen::MatrixXd rotation_sums(const Eigen::MatrixXd& X, const Eigen::MatrixXd& R) {
  const Eigen::Index P = X.rows();
  const Eigen::Index r = X.cols();
  const double work = static_cast<double>(P) * static_cast<double>(r) * static_cast<double>(r);
  Eigen::MatrixXd sums;
  sum_by_depth(r,
               r + 2,
               P,
               2.0 * work,
               sums,
               [&](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
                 const Eigen::MatrixXd U = X.middleRows(begin, size) * R;
                 // tanh(u) = 1 - 2 / (exp(2u) + 1), through Eigen's
                 // vectorised exp: the library's scalar tanh took half the
                 // rotation's time. Near u = 0 the form loses the relative
                 // precision of the result, not the absolute one the sums
                 // need; it gives +-1 where exp overflows or underflows.
                 const Eigen::ArrayXXd e = (2.0 * U).array().exp();
                 const Eigen::MatrixXd g = (1.0 - 2.0 / (e + 1.0)).matrix();
                 partial.leftCols(r).noalias() = X.middleRows(begin, size).transpose() * g;
                 partial.col(r) = (1.0 - g.array().square()).colwise().sum().transpose();
                 partial.col(r + 1) = U.array().square().square().colwise().sum().transpose();
               });
  return sums;
}

}  // namespace

IndependentRotation independent_rotation(const Eigen::MatrixXd& axes, gsl_rng* rng) {
  const Eigen::Index P = axes.rows();
  const Eigen::Index r = axes.cols();
  const Eigen::MatrixXd X = axes * std::sqrt(static_cast<double>(P));
  const double inv_P = 1.0 / static_cast<double>(P);

  IndependentRotation rotation;
  Eigen::MatrixXd& R = rotation.R;
  R.resize(r, r);
  for (Eigen::Index m = 0; m < r; ++m) {
    for (Eigen::Index k = 0; k < r; ++k) R(m, k) = gsl_ran_gaussian(rng, 1.0);
  }
  R = symmetric_orthogonalisation(R);

  Eigen::MatrixXd sums = rotation_sums(X, R);
  for (int iteration = 0; iteration < kRotationIterationLimit; ++iteration) {
    // The columns of U have unit mean square, so the mean of U^4 less 3 is
    // their excess kurtosis.
    const Eigen::VectorXd kurtosis = sums.col(r + 1) * inv_P - Eigen::VectorXd::Constant(r, 3.0);
    const Eigen::MatrixXd next = symmetric_orthogonalisation(
        sums.leftCols(r) * inv_P - R * (sums.col(r) * inv_P).asDiagonal());
    double change = 0.0;
    for (Eigen::Index k = 0; k < r; ++k) {
      if (kurtosis(k) < kGaussianKurtosis) continue;
      change = std::max(change, 1.0 - std::abs(next.col(k).dot(R.col(k))));
    }
    R = next;
    rotation.iterations = iteration + 1;
    sums = rotation_sums(X, R);
    if (rotation.iterations >= kRotationFirstTest && change < kRotationTolerance) break;
  }
  rotation.kurtosis = sums.col(r + 1) * inv_P - Eigen::VectorXd::Constant(r, 3.0);
  return rotation;
}
