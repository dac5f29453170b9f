#pragma once

// Reciprocals of the residual variances: PSI_INV(i) = 1 / PSI(i) for
// i < p, a true division, so a zero variance gives +inf. Entries at p and
// beyond are left as they are; p <= 0 does nothing.

#include <Eigen/Dense>

void inv_psi(const Eigen::VectorXd& PSI, Eigen::VectorXd& PSI_INV, int p);
