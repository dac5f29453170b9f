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

// The two scores of one column, summed over i in increasing order.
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
class ColumnScore {
 public:
  ColumnScore() = default;
  ColumnScore(const ModelState& state, Eigen::Index k, double log_gamma_shape)
      : lam_(state.LAM.col(k).data()),
        theta_(state.THETA.col(k).data()),
        delta_(state.DELTA.col(k).data()),
        phi_(state.PHI(k)),
        log_phi_(std::log(phi_)),
        inv_phi_(1.0 / phi_),
        log_inv_phi_(std::log(inv_phi_)),
        log_gamma_shape_(log_gamma_shape),
        zero_norm0_(log_norm_with_logs(0.0, 0.0, 0.0, -kInf)),
        zero_theta_gamma_(
            log_gamma_with_logs(0.0, kGammaShape, inv_phi_, -kInf, log_inv_phi_, log_gamma_shape)),
        zero_delta_gamma_(log_gamma_with_logs(
            inv_phi_, kGammaShape, phi_, log_inv_phi_, log_phi_, log_gamma_shape)),
        zero_norm1_(log_norm_with_logs(0.0, 0.0, phi_, log_phi_)),
        zero_keeps_inf_(((zero_norm0_ + kInf) + zero_theta_gamma_) + zero_delta_gamma_ == kInf) {}

  // Adds variable i's terms to the column's sums logz0 and logz1.
  template <bool kSparse>
  void add(Eigen::Index i, double& logz0, double& logz1) const {
    const double lam = lam_[i];
    const double theta = theta_[i];
    const double delta = delta_[i];
    if (kSparse && theta == 0.0 && delta == inv_phi_ && lam == 0.0) {
      if (!(zero_keeps_inf_ && logz0 == kInf)) {
        logz0 = ((zero_norm0_ + logz0) + zero_theta_gamma_) + zero_delta_gamma_;
      }
      logz1 = zero_norm1_ + logz1;
      return;
    }
    double log_theta;
    double log_delta;
    if (kSparse) {
      log_theta = theta == 0.0 ? -kInf : std::log(theta);
      log_delta = delta == inv_phi_ ? log_inv_phi_ : std::log(delta);
    } else {
      log_theta = std::log(theta);
      log_delta = std::log(delta);
    }
    logz0 =
        ((log_norm_with_logs(lam, 0.0, theta, log_theta) + logz0) +
         log_gamma_with_logs(theta, kGammaShape, delta, log_theta, log_delta, log_gamma_shape_)) +
        log_gamma_with_logs(delta, kGammaShape, phi_, log_delta, log_phi_, log_gamma_shape_);
    logz1 = log_norm_with_logs(lam, 0.0, phi_, log_phi_) + logz1;
  }

 private:
  const double* lam_ = nullptr;
  const double* theta_ = nullptr;
  const double* delta_ = nullptr;
  double phi_ = 0.0;
  double log_phi_ = 0.0;
  double inv_phi_ = 0.0;
  double log_inv_phi_ = 0.0;
  double log_gamma_shape_ = 0.0;
  double zero_norm0_ = 0.0;
  double zero_theta_gamma_ = 0.0;
  double zero_delta_gamma_ = 0.0;
  double zero_norm1_ = 0.0;
  bool zero_keeps_inf_ = false;
};

SPARSEFACTOR_VECTOR_CLONES Eigen::Index count_zeros(const double* x, Eigen::Index size) {
  Eigen::Index zeros = 0;
  for (Eigen::Index i = 0; i < size; ++i) zeros += x[i] == 0.0 ? 1 : 0;
  return zeros;
}

template <bool kSparse>
void score_column(ModelState& state, Eigen::Index k, double log_gamma_shape) {
  const ColumnScore score(state, k, log_gamma_shape);
  double logz0 = state.LOGV(0);
  double logz1 = state.LOGV(1);
  for (Eigen::Index i = 0; i < state.P; ++i) score.add<kSparse>(i, logz0, logz1);
  state.LOGZ(0, k) = logz0;
  state.LOGZ(1, k) = logz1;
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
