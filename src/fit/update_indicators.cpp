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

constexpr double kInf = std::numeric_limits<double>::infinity();

// The two scores of one column, summed over i in increasing order, and the
// column's sums and count for the next iteration's factor-level shrinkage
// update and pruning (ModelState::column_sums_current): DELTA and LAM^2
// summed over i in increasing order from +0.0, as that update sums them
// (a zero loading's square, +0.0, is left out where the column skips the
// variable, which changes no sum of squares), and the loadings that compare
// less than or greater than zero.
//
// Once loadings are zeroed most of THETA is exactly zero, and the C library
// takes a slow path for log(0) (it raises the division-by-zero flag). A
// THETA that was zero before the local shrinkage update leaves
// DELTA = 1 / (0 + PHI) = 1 / PHI, and the loading it belongs to is zero.
// A sparse column takes log(0) = -inf for a zero THETA and its own
// log(1 / PHI) for a DELTA equal to 1 / PHI, without calling the library,
// and a variable with all three (a zero loading of either sign, THETA = 0,
// DELTA = 1 / PHI) takes its four terms from the column's own copies, which
// are the same for every such variable: the same values, added in the same
// order, so the same bits. (Under flush-to-zero no THETA is subnormal, so
// the test for zero is exact.) Once the local score is +inf such a variable
// leaves it +inf (inf + inf is inf, and so is inf plus a finite term; the
// column checks that its own terms do), so its three additions are skipped.
// On a column with few zeros the tests cost more than they save, so the
// plain form is kept for it.
template <bool kSparse>
void score_column(ModelState& state, Eigen::Index k, double log_gamma_shape) {
  const double* lam = state.LAM.col(k).data();
  const double* theta = state.THETA.col(k).data();
  const double* delta = state.DELTA.col(k).data();
  const double phi = state.PHI(k);
  const double log_phi = std::log(phi);
  const double inv_phi = 1.0 / phi;
  const double log_inv_phi = std::log(inv_phi);
  const double zero_norm0 = log_norm_with_logs(0.0, 0.0, 0.0, -kInf);
  const double zero_theta_gamma =
      log_gamma_with_logs(0.0, kGammaShape, inv_phi, -kInf, log_inv_phi, log_gamma_shape);
  const double zero_delta_gamma =
      log_gamma_with_logs(inv_phi, kGammaShape, phi, log_inv_phi, log_phi, log_gamma_shape);
  const double zero_norm1 = log_norm_with_logs(0.0, 0.0, phi, log_phi);
  const bool zero_keeps_inf = ((zero_norm0 + kInf) + zero_theta_gamma) + zero_delta_gamma == kInf;
  double logz0 = state.LOGV(0);
  double logz1 = state.LOGV(1);
  double delta_sum = 0.0;
  double lam_square_sum = 0.0;
  long long nonzero = 0;
  for (Eigen::Index i = 0; i < state.P; ++i) {
    delta_sum += delta[i];
    if (kSparse && theta[i] == 0.0 && delta[i] == inv_phi && lam[i] == 0.0) {
      if (!(zero_keeps_inf && logz0 == kInf)) {
        logz0 = ((zero_norm0 + logz0) + zero_theta_gamma) + zero_delta_gamma;
      }
      logz1 = zero_norm1 + logz1;
      continue;
    }
    lam_square_sum += lam[i] * lam[i];
    nonzero += (lam[i] < 0.0 ? 1 : 0) + (lam[i] > 0.0 ? 1 : 0);
    double log_theta;
    double log_delta;
    if (kSparse) {
      log_theta = theta[i] == 0.0 ? -kInf : std::log(theta[i]);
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
  state.LOGZ(0, k) = logz0;
  state.LOGZ(1, k) = logz1;
  state.DELTA_SUM(k) = delta_sum;
  state.LAM_SQUARE_SUM(k) = lam_square_sum;
  state.FACTOR_NONZERO(k) = static_cast<double>(nonzero);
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

  // Each column's sums run over i in increasing order on one thread, so the
  // columns can be scored in parallel. log THETA, log DELTA and log PHI are
  // each taken once and shared by the two terms that use them.
  const bool parallel =
      K > 1 && parallel_element_work(static_cast<double>(P) * static_cast<double>(K));
  state.DELTA_SUM.resize(K);
  state.LAM_SQUARE_SUM.resize(K);
  state.FACTOR_NONZERO.resize(K);
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (Eigen::Index k = 0; k < K; ++k) {
    // On one thread at P = 20,000 and K = 50, the sparse form took 10-15 %
    // longer than the plain one with no THETA zero, two thirds of the plain
    // form's time with 77 % zero, and half with 92 %.
    if (4 * count_zeros(state.THETA.col(k).data(), P) > P) {
      score_column<true>(state, k, log_gamma_shape);
    } else {
      score_column<false>(state, k, log_gamma_shape);
    }
  }
  state.column_sums_current = true;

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
