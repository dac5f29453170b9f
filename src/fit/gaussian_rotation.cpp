/*
 * Gathers the marked columns of R into a smaller matrix, diagonalises their g x g variance, and
 * writes the rotated columns back to the positions they came from.
 */
#include "fit/gaussian_rotation.h"

void rotate_gaussian_columns(Eigen::MatrixXd& R,
                             const Eigen::VectorXd& eigenvalues,
                             const std::vector<bool>& gaussian) {
  std::vector<Eigen::Index> columns;
  for (Eigen::Index c = 0; c < R.cols(); ++c) {
    if (gaussian[static_cast<std::size_t>(c)]) columns.push_back(c);
  }
  const auto g = static_cast<Eigen::Index>(columns.size());
  // The span of a single marked column has one axis, the column itself up to sign, so R stays
  // untouched.
  if (g < 2) return;
  Eigen::MatrixXd G(R.rows(), g);
  for (Eigen::Index c = 0; c < g; ++c) G.col(c) = R.col(columns[static_cast<std::size_t>(c)]);
  const Eigen::MatrixXd variance = G.transpose() * eigenvalues.asDiagonal() * G;
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eigen(variance);
  // The solver sorts its eigenvalues in increasing order.
  const Eigen::MatrixXd axes = G * eigen.eigenvectors().rowwise().reverse();
  for (Eigen::Index c = 0; c < g; ++c) R.col(columns[static_cast<std::size_t>(c)]) = axes.col(c);
}
