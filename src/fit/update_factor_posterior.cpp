#include "fit/update_factor_posterior.h"

#include <Eigen/Dense>

namespace {

// The two K x P passes are split into blocks of this many columns, one
// thread per block. A block start is a multiple of the column panel width of
// the library's product kernel, and every block holds at least this many
// columns (the last one takes the remainder), so each block's product runs
// the same kernel on each column as a single product over all P columns:
// the values do not depend on the blocking or on the thread count. Eigen runs
// its own product on one thread inside a parallel region.
constexpr Eigen::Index kColumnBlock = 256;

Eigen::Index column_block_count(Eigen::Index P) { return P < kColumnBlock ? 1 : P / kColumnBlock; }

Eigen::Index column_block_begin(Eigen::Index block) { return block * kColumnBlock; }

Eigen::Index column_block_size(Eigen::Index block, Eigen::Index P) {
  return block + 1 == column_block_count(P) ? P - column_block_begin(block) : kColumnBlock;
}

}  // namespace

void update_factor_posterior(ModelState& state) {
  const Eigen::Index K = state.K;
  const Eigen::Index P = state.P;
  const Eigen::Index blocks = column_block_count(P);

  // PSI_INV is diagonal, so each entry of LAM^T PSI_INV has a single
  // non-zero term, LAM(i,k) * PSI_INV(i); scaling the columns of LAM^T gives
  // that value without the K P^2 cost of the dense product.
  state.LAM_T_PSI_INV.resize(K, P);
#pragma omp parallel for schedule(static)
  for (Eigen::Index block = 0; block < blocks; ++block) {
    const Eigen::Index end = column_block_begin(block) + column_block_size(block, P);
    for (Eigen::Index i = column_block_begin(block); i < end; ++i) {
      const double psi_inv = state.PSI_INV(i);
      for (Eigen::Index k = 0; k < K; ++k) {
        state.LAM_T_PSI_INV(k, i) = state.LAM(i, k) * psi_inv;
      }
    }
  }

  Eigen::MatrixXd precision;
  precision.noalias() = state.LAM_T_PSI_INV * state.LAM;
  precision += state.I_K;
  state.SIGMA_X = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();

  // A K x K by K x P product leaves the library's own threading little to
  // split; blocks of columns keep every thread busy.
  Eigen::MatrixXd gain(K, P);
#pragma omp parallel for schedule(static)
  for (Eigen::Index block = 0; block < blocks; ++block) {
    const Eigen::Index begin = column_block_begin(block);
    const Eigen::Index size = column_block_size(block, P);
    gain.middleCols(begin, size).noalias() =
        state.SIGMA_X * state.LAM_T_PSI_INV.middleCols(begin, size);
  }
  state.EX.noalias() = gain * state.Y;

  // EXX holds EX EX^T first, so the sum below reads and writes each entry of
  // one matrix in place, with the covariance term on the left.
  state.EXX.noalias() = state.EX * state.EX.transpose();
  state.EXX = state.SIGMA_X * state.N_AS_DOUBLE + state.EXX;

  state.EX_T.noalias() = state.EX.transpose();
}
