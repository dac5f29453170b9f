/*
 * Shrinks the model state to the factors still in use. One pass lists the survivors' old positions
 * in KEPT_INDEX; unless all survive, that one list then selects the rows, columns or entries of
 * the per-factor members, which keeps them aligned with each other.
 */
#include "fit/prune_factors.h"

#include <Eigen/Dense>
#include <utility>
#include <vector>

#include "fit/count_nonzero_loadings.h"

namespace {

using Indices = std::vector<Eigen::Index>;

// Each helper builds a new matrix from the old one before the caller assigns
// it back, so no member is read after it has been resized.
Eigen::MatrixXd kept_rows(const Eigen::MatrixXd& m, const Indices& kept) {
  return m(kept, Eigen::all);
}

Eigen::MatrixXd kept_columns(const Eigen::MatrixXd& m, const Indices& kept) {
  return m(Eigen::all, kept);
}

Eigen::MatrixXd kept_rows_and_columns(const Eigen::MatrixXd& m, const Indices& kept) {
  return m(kept, kept);
}

Eigen::VectorXd kept_entries(const Eigen::VectorXd& v, const Indices& kept) { return v(kept); }

}  // namespace

void prune_factors(ModelState& state) {
  const int K = state.K;

  // The indicator update counts each column while it scores it.
  if (!state.column_sums_current) count_nonzero_by_column(state.LAM, state.FACTOR_NONZERO);

  int kept_count = 0;
  for (int k = 0; k < K; ++k) {
    const double phi = state.PHI(k);
    // Both comparisons are false for a NaN, so a factor whose PHI is NaN goes; phi != 0.0 would
    // keep it.
    if (state.FACTOR_NONZERO(k) != 0.0 && (phi < 0.0 || phi > 0.0)) {
      // kept_count never passes k, so the list fits in K entries. With K = 4 and only factor 1
      // dropped it reads 0, 2, 3.
      state.KEPT_INDEX(kept_count) = k;
      ++kept_count;
    }
  }
  if (kept_count == K) {
    return;
  }

  Indices kept(kept_count);
  for (int j = 0; j < kept_count; ++j) {
    kept[j] = static_cast<Eigen::Index>(state.KEPT_INDEX(j));
  }

  state.EX = kept_rows(state.EX, kept);
  // Needs the EX already reduced on the line above.
  state.EX_T = state.EX.transpose();
  state.SIGMA_X = kept_rows_and_columns(state.SIGMA_X, kept);
  state.EXX = kept_rows_and_columns(state.EXX, kept);
  state.LAM_T_PSI_INV = kept_rows(state.LAM_T_PSI_INV, kept);
  state.I_K = Eigen::MatrixXd::Identity(kept_count, kept_count);
  state.LAM = kept_columns(state.LAM, kept);
  state.THETA = kept_columns(state.THETA, kept);
  state.DELTA = kept_columns(state.DELTA, kept);
  state.PHI = kept_entries(state.PHI, kept);
  state.TAU = kept_entries(state.TAU, kept);
  state.Z = kept_columns(state.Z, kept);
  state.LOGZ = kept_columns(state.LOGZ, kept);
  state.FACTOR_NONZERO = kept_entries(state.FACTOR_NONZERO, kept);
  state.DELTA_SUM = kept_entries(state.DELTA_SUM, kept);
  state.LAM_SQUARE_SUM = kept_entries(state.LAM_SQUARE_SUM, kept);
  // head() is a view into KEPT_INDEX, so it is copied out before that vector is replaced.
  Eigen::VectorXd kept_index = state.KEPT_INDEX.head(kept_count);
  state.KEPT_INDEX = std::move(kept_index);
  state.K = kept_count;
}
