#include "fit/update_local_shrinkage.h"

#include <Eigen/Dense>
#include <cmath>

#include "fit/blocked_product.h"

void update_local_shrinkage(ModelState& state) {
  const Eigen::Index P = state.P;
  const Eigen::Index K = state.K;
  // Every element reads only its own position and PHI(k), so the DELTA pass
  // and the THETA pass fuse into one pass per element (the old THETA is read
  // before the new one is stored), and columns can go to different threads.
  const bool parallel =
      K > 1 && parallel_element_work(static_cast<double>(P) * static_cast<double>(K));
#pragma omp parallel for schedule(static) if (parallel)
  for (Eigen::Index k = 0; k < K; ++k) {
    const double phi = state.PHI(k);
    double* theta = state.THETA.col(k).data();
    double* delta = state.DELTA.col(k).data();
    const double* lam = state.LAM.col(k).data();
    for (Eigen::Index i = 0; i < P; ++i) {
      const double d = 1.0 / (theta[i] + phi);
      delta[i] = d;
      const double x = ((8.0 * lam[i]) * lam[i]) * d;
      const double s = std::sqrt(x + 4.0);
      const double t = (s + -2.0) * 0.25;
      theta[i] = t / d;
    }
  }
}
