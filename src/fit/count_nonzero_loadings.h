#pragma once

// The number of loadings that compare less than or greater than zero: a zero
// of either sign and a NaN do not count. The stopping rule watches this one
// integer; the pruning step counts each factor's column the same way.

#include <Eigen/Dense>

int count_nonzero_loadings(const Eigen::MatrixXd& LAM);

// The same count over `size` consecutive values.
long long count_nonzero_values(const double* values, Eigen::Index size);
