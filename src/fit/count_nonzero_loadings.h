#pragma once

// The number of loadings that compare less than or greater than zero: a zero
// of either sign and a NaN do not count. The stopping rule watches this one
// integer.

#include <Eigen/Dense>

int count_nonzero_loadings(const Eigen::MatrixXd& LAM);
