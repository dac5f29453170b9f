#include "fit/update_local_shrinkage.h"

#include <Eigen/Dense>
#include <cmath>

#include "fit/blocked_product.h"
#include "fit/row_nonzeros.h"
#include "fit/vector_clones.h"

namespace {

// Rows per run that update_column tests for zeroed loadings at once.
constexpr Eigen::Index kZeroRun = 32;

SPARSEFACTOR_VECTOR_CLONES void update_elements(
    double phi, const double* lam, double* theta, double* delta, Eigen::Index size) {
  for (Eigen::Index i = 0; i < size; ++i) {
    const double d = 1.0 / (theta[i] + phi);
    delta[i] = d;
    const double x = ((8.0 * lam[i]) * lam[i]) * d;
    const double s = std::sqrt(x + 4.0);
    const double t = (s + -2.0) * 0.25;
    theta[i] = t / d;
  }
}

// DELTA and THETA of one factor, each element independent of the others.
//
// Late in a fit nearly every loading is zeroed: LAM a zero and THETA +0.0.
// Each such element gives the same DELTA and THETA, 1 / (+0.0 + PHI) and
// the root with 8 LAM^2 = +0.0 (for a zero of either sign), so they are
// computed once by the same operations and stored for each run of kZeroRun
// such elements, without its two divisions and square root per element;
// a THETA that is +0.0 already is left as it is. Any other run takes the
// element-wise form.
SPARSEFACTOR_VECTOR_CLONES void update_column(
    double phi, const double* lam, double* theta, double* delta, Eigen::Index P) {
  const double zero_delta = 1.0 / (0.0 + phi);
  const double zero_theta =
      ((std::sqrt(((8.0 * 0.0) * 0.0) * zero_delta + 4.0) + -2.0) * 0.25) / zero_delta;
  const bool zero_theta_stays = all_positive_zero(&zero_theta, 1);
  Eigen::Index i = 0;
  for (; i + kZeroRun <= P; i += kZeroRun) {
    if (!all_positive_zero(theta + i, kZeroRun) || !all_zero(lam + i, kZeroRun)) {
      update_elements(phi, lam + i, theta + i, delta + i, kZeroRun);
      continue;
    }
    for (Eigen::Index r = 0; r < kZeroRun; ++r) delta[i + r] = zero_delta;
    if (!zero_theta_stays) {
      for (Eigen::Index r = 0; r < kZeroRun; ++r) theta[i + r] = zero_theta;
    }
  }
  update_elements(phi, lam + i, theta + i, delta + i, P - i);
}

}  // namespace

void update_local_shrinkage_rows(ModelState& state, Eigen::Index i0, Eigen::Index rows) {
  for (Eigen::Index k = 0; k < state.K; ++k) {
    update_column(state.PHI(k),
                  state.LAM.col(k).data() + i0,
                  state.THETA.col(k).data() + i0,
                  state.DELTA.col(k).data() + i0,
                  rows);
  }
}

void update_local_shrinkage(ModelState& state) {
  state.column_sums_current = false;
  const Eigen::Index P = state.P;
  const Eigen::Index K = state.K;
  // Every element reads only its own position and PHI(k), so the DELTA pass
  // and the THETA pass fuse into one pass per element (the old THETA is read
  // before the new one is stored), and columns can go to different threads.
  const bool parallel =
      K > 1 && parallel_element_work(static_cast<double>(P) * static_cast<double>(K));
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (Eigen::Index k = 0; k < K; ++k) {
    update_column(state.PHI(k),
                  state.LAM.col(k).data(),
                  state.THETA.col(k).data(),
                  state.DELTA.col(k).data(),
                  P);
  }
}
