#pragma once

// The number of loadings that compare less than or greater than zero: a zero
// of either sign and a NaN do not count. The stopping rule watches this one
// integer; the pruning step counts each factor's column the same way.

#include <Eigen/Dense>

int count_nonzero_loadings(const Eigen::MatrixXd& LAM);

// The same count for each column: counts(k) for column k (resized to the
// number of columns), each a whole number held as a double.
void count_nonzero_by_column(const Eigen::MatrixXd& LAM, Eigen::VectorXd& counts);
