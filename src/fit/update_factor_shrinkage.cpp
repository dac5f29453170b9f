#include "fit/update_factor_shrinkage.h"

#include <Eigen/Dense>
#include <cmath>
#include <limits>

#include "fit/blocked_product.h"

namespace {

// With b > 0 or d > 0 the root is positive in exact arithmetic. A sparse
// factor (Z = (1, 0), mostly zero loadings, each with DELTA = 1 / PHI) sees
// PHI fall by about (P - 1) / (2 x its zeros) every iteration, so after some
// thousand iterations the quotient underflows to 0, or the sum of DELTA
// overflows so that a = +inf and inf / inf gives NaN. Either would remove a
// factor that still has loadings. A NaN from any other source (b is NaN, or
// a is NaN) and the exact cancellation of b = 0 with d <= 0 are left alone.
bool is_range_artefact(double phi, double a, double b, double d) {
  if (std::isnan(b) || !(b > 0.0 || d > 0.0)) return false;
  return phi == 0.0 || (std::isnan(phi) && a == std::numeric_limits<double>::infinity());
}

// Factors summed side by side by one task: two keep 23 tasks for 15 threads
// at K = 46 (four took longer there, though faster on one thread).
constexpr int kColumns = 2;

// PHI of factor k from its sums of DELTA and LAM^2 (TAU already updated).
void set_phi(ModelState& state, int k, double delta_sum, double lam_square_sum) {
  const double p = static_cast<double>(state.P);
  const double z0 = state.Z(0, k);
  const double z1 = state.Z(1, k);
  const double a = 2.0 * (state.TAU(k) + z0 * delta_sum);
  const double b = z1 * lam_square_sum;
  const double d = p * (0.5 * z0 - 0.5 * z1) - 0.5;
  double phi = (std::sqrt(a * b + d * d) + d) / a;
  if (!state.prune_underflow && is_range_artefact(phi, a, b, d)) {
    phi = kPhiFloor;
  }
  state.PHI(k) = phi;
}

// PHI of factors first .. first + kCount - 1, summing their columns.
template <int kCount>
void update_factors(ModelState& state, int first) {
  const Eigen::Index P = state.P;
  const double* delta[kCount];
  const double* lam[kCount];
  double delta_sum[kCount];
  double lam_square_sum[kCount];
  for (int c = 0; c < kCount; ++c) {
    delta[c] = state.DELTA.col(first + c).data();
    lam[c] = state.LAM.col(first + c).data();
    delta_sum[c] = 0.0;
    lam_square_sum[c] = 0.0;
  }
  for (Eigen::Index i = 0; i < P; ++i) {
    for (int c = 0; c < kCount; ++c) {
      delta_sum[c] += delta[c][i];
      lam_square_sum[c] += lam[c][i] * lam[c][i];
    }
  }
  for (int c = 0; c < kCount; ++c) set_phi(state, first + c, delta_sum[c], lam_square_sum[c]);
}

}  // namespace

void update_factor_shrinkage(ModelState& state) {
  const int K = state.K;
  const Eigen::Index P = state.P;

  double tau_sum = 0.0;
  for (int k = 0; k < K; ++k) {
    tau_sum += state.TAU(k);
  }
  state.ETA = (0.5 * static_cast<double>(K) - 0.5) / (tau_sum + state.GAMMA);

  for (int k = 0; k < K; ++k) {
    state.TAU(k) = 1.0 / (state.ETA + state.PHI(k));
  }

  // The indicator update of the iteration before summed every column while
  // it scored it, in the same order as the pass below.
  if (state.column_sums_current) {
    for (int k = 0; k < K; ++k) set_phi(state, k, state.DELTA_SUM(k), state.LAM_SQUARE_SUM(k));
    return;
  }

  // Each factor reads only its own column and writes only its own PHI, and
  // both sums keep their order within the column, so splitting the factors
  // over threads changes no value. A sum is a chain of dependent additions,
  // so a task sums kColumns factors side by side, whose chains overlap.
  const Eigen::Index tasks = block_count(K, kColumns);
  const bool parallel =
      tasks > 1 && parallel_element_work(static_cast<double>(P) * static_cast<double>(K));
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (Eigen::Index t = 0; t < tasks; ++t) {
    const int first = static_cast<int>(t * kColumns);
    if (first + kColumns <= K) {
      update_factors<kColumns>(state, first);
    } else {
      for (int k = first; k < K; ++k) update_factors<1>(state, k);
    }
  }
}
