#pragma once

// The rotation of a set of orthonormal axes over the genes that makes its
// columns as far from Gaussian as it can: independent-component analysis
// of the genes' coordinates on the axes, by the symmetric fixed-point
// iteration with the log-cosh contrast, which suits the heavy-tailed,
// mostly near-zero columns of a gene module's loadings. A module's loadings
// are such a column; a rotation of them (what the principal axes give) is
// close to Gaussian, since it mixes several modules' genes.
//
// The coordinates are white already (the axes are orthonormal, so the P
// rows scaled by sqrt(P) have unit covariance), so the rotation found is
// orthogonal. Its start is drawn from `rng`; every product is cut into the
// fixed blocks of blocked_product.h, so the rotation has the same bits on
// any thread count.

#include <gsl/gsl_rng.h>

#include <Eigen/Dense>

// Iterations at most, and the change of direction (1 - |cos|) below which
// every column counts as settled. Columns that hold only noise have no
// preferred direction and never settle, so a start of K well above the
// modules always runs to the limit; the columns of modules settle within
// ten or twenty (fits of planted modules from 10, 20 and 200 iterations
// found the same modules, at 0.9995 or better), and the limit bounds the
// noise's cost: at 12,625 genes and K = 50, 200 iterations took 5.7 s of
// one core.
constexpr int kRotationIterationLimit = 50;
constexpr double kRotationTolerance = 1e-7;

// The r x r orthogonal matrix R for the P x r axes: axes * R has the
// independent columns.
Eigen::MatrixXd independent_rotation(const Eigen::MatrixXd& axes, gsl_rng* rng);
