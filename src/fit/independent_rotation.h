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
//
// Within the span of the columns that stay near Gaussian (a dense factor,
// such as a batch effect, and the directions of noise beyond the data's
// rank) every rotation is as good as another: those columns never settle,
// and they are no factors of their own but arbitrary mixtures. The test of
// convergence therefore covers the other columns only, and the caller
// chooses the axes within that span by other means (rotated_start.h).

#include <gsl/gsl_rng.h>

#include <Eigen/Dense>

// Iterations at most, and the change of direction (1 - |cos|) below which
// every non-Gaussian column counts as settled. Modules' columns settle
// within a few hundred iterations on real data; the limit bounds the cost
// of one that drifts (at 12,625 genes and K = 50 an iteration is 30 ms of
// one core).
// From a random start every column mixes all the modules and looks Gaussian,
// so the test starts once the modules have come out of the mixture (within
// ten or twenty iterations).
constexpr int kRotationIterationLimit = 1000;
constexpr int kRotationFirstTest = 20;
constexpr double kRotationTolerance = 1e-7;

// Columns whose excess kurtosis over the genes is below this are taken as
// Gaussian. A module of a fraction f of the genes has about 3 / f - 3 (57 at
// 5 %, 27 at 10 %); a dense column of normal loadings, mixed with noise on
// genes whose noise levels differ, -0.3 to 0.6 (held sparse in a planted
// case at a bound of 0.5). The leukaemia set's columns go down to 0.7 and
// 0.9: large factors of thousands of genes, which start dense then. With a
// bound of 3 a column of 2.4 joined them, and the fit of every sample from
// the restarts' consensus ran 4,600 iterations instead of 450 to 700. A
// direction of pure noise has 1 to 4; it starts sparse and is pruned, as
// from any start.
constexpr double kGaussianKurtosis = 1.0;

struct IndependentRotation {
  Eigen::MatrixXd R;         // r x r orthogonal: axes * R has the independent columns
  Eigen::VectorXd kurtosis;  // r, the excess kurtosis of each column of axes * R
  int iterations = 0;
};

IndependentRotation independent_rotation(const Eigen::MatrixXd& axes, gsl_rng* rng);
