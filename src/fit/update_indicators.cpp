#include "fit/update_indicators.h"

#include <gsl/gsl_sf_psi.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "fit/blocked_product.h"
#include "fit/vector_clones.h"
#include "model/densities.h"

namespace {

// Shape of both gamma priors of the local component.
constexpr double kGammaShape = 0.5;

// The two scores of one column, summed over i in increasing order.
//
// Once loadings are zeroed most of THETA is exactly zero, and the C library
// takes a slow path for log(0) (it raises the division-by-zero flag). A
// THETA that was zero before the local shrinkage update leaves
// DELTA = 1 / (0 + PHI) = 1 / PHI. With kSparse, a zero THETA takes
// log(0) = -inf and a DELTA equal to 1 / PHI takes the column's own
// log(1 / PHI), without calling the library: the same values, so the same
// bits. (Under flush-to-zero no THETA is subnormal, so the test for zero is
// exact.) On a column with few zeros the tests cost more than they save, so
// the plain loop is kept for it.
template <bool kSparse>
void score_column(const double* lam,
                  const double* theta,
                  const double* delta,
                  Eigen::Index P,
                  double phi,
                  double log_gamma_shape,
                  double& logz0,
                  double& logz1) {
  const double log_phi = std::log(phi);
  const double inv_phi = 1.0 / phi;
  const double log_inv_phi = std::log(inv_phi);
  for (Eigen::Index i = 0; i < P; ++i) {
    double log_theta;
    double log_delta;
    if (kSparse) {
      log_theta = theta[i] == 0.0 ? -std::numeric_limits<double>::infinity() : std::log(theta[i]);
      log_delta = delta[i] == inv_phi ? log_inv_phi : std::log(delta[i]);
    } else {
      log_theta = std::log(theta[i]);
      log_delta = std::log(delta[i]);
    }
    logz0 = ((log_norm_with_logs(lam[i], 0.0, theta[i], log_theta) + logz0) +
             log_gamma_with_logs(
                 theta[i], kGammaShape, delta[i], log_theta, log_delta, log_gamma_shape)) +
            log_gamma_with_logs(delta[i], kGammaShape, phi, log_delta, log_phi, log_gamma_shape);
    logz1 = log_norm_with_logs(lam[i], 0.0, phi, log_phi) + logz1;
  }
}

SPARSEFACTOR_VECTOR_CLONES Eigen::Index count_zeros(const double* x, Eigen::Index size) {
  Eigen::Index zeros = 0;
  for (Eigen::Index i = 0; i < size; ++i) zeros += x[i] == 0.0 ? 1 : 0;
  return zeros;
}

}  // namespace

void update_indicators(ModelState& state) {
  const Eigen::Index P = state.P;
  const Eigen::Index K = state.K;
  const double log_gamma_shape = log_gamma_function(kGammaShape);
  const double logv0 = state.LOGV(0);
  const double logv1 = state.LOGV(1);

  // Each column's sums run over i in increasing order on one thread, so the
  // columns can be scored in parallel. log THETA, log DELTA and log PHI are
  // each taken once and shared by the two terms that use them.
  const bool parallel =
      K > 1 && parallel_element_work(static_cast<double>(P) * static_cast<double>(K));
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (Eigen::Index k = 0; k < K; ++k) {
    const double* lam = state.LAM.col(k).data();
    const double* theta = state.THETA.col(k).data();
    const double* delta = state.DELTA.col(k).data();
    double logz0 = logv0;
    double logz1 = logv1;
    // On one thread at P = 20,000 and K = 50, the sparse loop took 10-15 %
    // longer than the plain one with no THETA zero, two thirds of the plain
    // loop's time with 77 % zero, and half with 92 %.
    if (4 * count_zeros(theta, P) > P) {
      score_column<true>(lam, theta, delta, P, state.PHI(k), log_gamma_shape, logz0, logz1);
    } else {
      score_column<false>(lam, theta, delta, P, state.PHI(k), log_gamma_shape, logz0, logz1);
    }
    state.LOGZ(0, k) = logz0;
    state.LOGZ(1, k) = logz1;
  }

  for (Eigen::Index k = 0; k < K; ++k) {
    state.Z(0, k) = 1.0 / (std::exp(state.LOGZ(1, k) - state.LOGZ(0, k)) + 1.0);
    state.Z(1, k) = 1.0 - state.Z(0, k);
  }

  // Beta(1, 1) prior on the two weights, updated with the summed indicators.
  double a = 1.0;
  double b = 1.0;
  for (Eigen::Index k = 0; k < K; ++k) {
    a += state.Z(0, k);
    b += state.Z(1, k);
  }
  const double d = gsl_sf_psi(b + a);
  state.LOGV(0) = gsl_sf_psi(a) - d;
  state.LOGV(1) = gsl_sf_psi(b) - d;
}
