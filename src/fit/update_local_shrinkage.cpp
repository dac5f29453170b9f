#include "fit/update_local_shrinkage.h"

#include <Eigen/Dense>
#include <cmath>

#include "fit/blocked_product.h"
#include "fit/vector_clones.h"

namespace {

// DELTA and THETA of one factor, each element independent of the others.
SPARSEFACTOR_VECTOR_CLONES void update_column(
    double phi, const double* lam, double* theta, double* delta, Eigen::Index P) {
  for (Eigen::Index i = 0; i < P; ++i) {
    const double d = 1.0 / (theta[i] + phi);
    delta[i] = d;
    const double x = ((8.0 * lam[i]) * lam[i]) * d;
    const double s = std::sqrt(x + 4.0);
    const double t = (s + -2.0) * 0.25;
    theta[i] = t / d;
  }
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
