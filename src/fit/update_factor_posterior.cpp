#include "fit/update_factor_posterior.h"

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "fit/blocked_product.h"
#include "fit/sample_sums.h"

void update_factor_posterior(ModelState& state) {
  const Eigen::Index K = state.K;

  // PSI_INV is diagonal, so each entry of LAM^T PSI_INV has a single
  // non-zero term, LAM(i,k) * PSI_INV(i); scaling the columns of LAM^T gives
  // that value without the K P^2 cost of the dense product. Each block of
  // variables is scaled by the task that then multiplies it into the
  // precision.
  state.LAM_T_PSI_INV.resize(K, state.P);
  const auto scale_variables = [&state, K](Eigen::Index begin, Eigen::Index size) {
    for (Eigen::Index i = begin; i < begin + size; ++i) {
      const double psi_inv = state.PSI_INV(i);
      for (Eigen::Index k = 0; k < K; ++k) {
        state.LAM_T_PSI_INV(k, i) = state.LAM(i, k) * psi_inv;
      }
    }
  };
  // Late in a fit nearly all loadings are +0.0: a block of variables then
  // adds, for each variable in increasing order, the products of its few
  // non-zero scaled loadings with its loadings, and the zeros' terms are left
  // out. A block at least a quarter full keeps the library kernel. Either
  // way the choice and the sums depend on the block only, not on the threads.
  const auto multiply_block =
      [&state, K](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
        const auto scaled = state.LAM_T_PSI_INV.middleCols(begin, size);
        if (4 * (scaled.array() != 0.0).count() >= K * size) {
          partial.noalias() = scaled * state.LAM.middleRows(begin, size);
          return;
        }
        partial.setZero();
        thread_local std::vector<int> nonzero;
        for (Eigen::Index i = begin; i < begin + size; ++i) {
          nonzero.clear();
          for (Eigen::Index k = 0; k < K; ++k) {
            if (state.LAM_T_PSI_INV(k, i) != 0.0) nonzero.push_back(static_cast<int>(k));
          }
          for (const int l : nonzero) {
            const double lam = state.LAM(i, l);
            for (const int k : nonzero) partial(k, l) += state.LAM_T_PSI_INV(k, i) * lam;
          }
        }
      };
  Eigen::MatrixXd precision;
  product_by_depth(state.LAM_T_PSI_INV, state.LAM, precision, scale_variables, multiply_block);
  precision += state.I_K;
  state.SIGMA_X = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();

  // The gain SIGMA_X LAM_T_PSI_INV (K x P) maps the data to the factor
  // means, EX = gain Y. Its columns for a block of variables are formed by
  // the task that multiplies them into EX, so it is one pass over the
  // threads, not two.
  Eigen::MatrixXd gain(K, state.P);
  // Late in a fit nearly all loadings are +0.0, and a column of the gain is
  // then formed from the few columns of SIGMA_X its variable's non-zero
  // loadings select, summed in increasing k: the same bits for every thread
  // count, but not the library kernel's, whose order is its own. A block of
  // variables at least a quarter full keeps the library kernel.
  const auto form_gain = [&state, &gain, K](Eigen::Index begin, Eigen::Index size) {
    const Eigen::Index nonzeros =
        (state.LAM_T_PSI_INV.middleCols(begin, size).array() != 0.0).count();
    if (4 * nonzeros >= K * size) {
      gain.middleCols(begin, size).noalias() =
          state.SIGMA_X * state.LAM_T_PSI_INV.middleCols(begin, size);
      return;
    }
    for (Eigen::Index i = begin; i < begin + size; ++i) {
      double* gain_i = gain.col(i).data();
      std::fill(gain_i, gain_i + K, 0.0);
      for (Eigen::Index k = 0; k < K; ++k) {
        const double scaled = state.LAM_T_PSI_INV(k, i);
        if (scaled == 0.0) continue;
        const double* sigma_k = state.SIGMA_X.col(k).data();
        for (Eigen::Index l = 0; l < K; ++l) gain_i[l] += sigma_k[l] * scaled;
      }
    }
  };
  product_by_depth(gain, state.Y, state.EX, form_gain);

  // EXX holds EX EX^T first, so the sum below reads and writes each entry of
  // one matrix in place, with the covariance term on the left. EX EX^T is a
  // sum over samples, complete once every process's share is added in; N
  // (N_AS_DOUBLE) counts the samples of all processes.
  state.EX_T = state.EX.transpose();
  product_by_depth(state.EX, state.EX_T, state.EXX);
  sum_over_samples(state.EXX);
  state.EXX = state.SIGMA_X * state.N_AS_DOUBLE + state.EXX;
}
