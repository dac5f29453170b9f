#include "fit/update_factor_posterior.h"

#include <Eigen/Dense>
#include <algorithm>

#include "fit/blocked_product.h"
#include "fit/sample_sums.h"

namespace {

// Variables per task of the LAM_T_PSI_INV pass: small enough that even a
// few thousand variables make tasks for every thread.
constexpr Eigen::Index kVariableBlock = 256;

}  // namespace

void update_factor_posterior(ModelState& state) {
  const Eigen::Index K = state.K;
  const Eigen::Index P = state.P;

  // PSI_INV is diagonal, so each entry of LAM^T PSI_INV has a single
  // non-zero term, LAM(i,k) * PSI_INV(i); scaling the columns of LAM^T gives
  // that value without the K P^2 cost of the dense product.
  state.LAM_T_PSI_INV.resize(K, P);
  const Eigen::Index blocks = block_count(P, kVariableBlock);
  const double work = static_cast<double>(P) * static_cast<double>(K);
#pragma omp parallel for schedule(dynamic) if (blocks > 1 && parallel_element_work(work))
  for (Eigen::Index block = 0; block < blocks; ++block) {
    const Eigen::Index begin = block * kVariableBlock;
    const Eigen::Index end = std::min(P, begin + kVariableBlock);
    for (Eigen::Index i = begin; i < end; ++i) {
      const double psi_inv = state.PSI_INV(i);
      for (Eigen::Index k = 0; k < K; ++k) {
        state.LAM_T_PSI_INV(k, i) = state.LAM(i, k) * psi_inv;
      }
    }
  }

  Eigen::MatrixXd precision;
  product_by_depth(state.LAM_T_PSI_INV, state.LAM, precision);
  precision += state.I_K;
  state.SIGMA_X = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();

  Eigen::MatrixXd gain;
  product_by_columns(state.SIGMA_X, state.LAM_T_PSI_INV, gain);
  product_by_columns(gain, state.Y, state.EX);

  // EXX holds EX EX^T first, so the sum below reads and writes each entry of
  // one matrix in place, with the covariance term on the left. EX EX^T is a
  // sum over samples, complete once every process's share is added in; N
  // (N_AS_DOUBLE) counts the samples of all processes.
  state.EX_T = state.EX.transpose();
  product_by_columns(state.EX, state.EX_T, state.EXX);
  sum_over_samples(state.EXX);
  state.EXX = state.SIGMA_X * state.N_AS_DOUBLE + state.EXX;
}
