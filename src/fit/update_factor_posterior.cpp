#include "fit/update_factor_posterior.h"

#include <Eigen/Dense>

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
  Eigen::MatrixXd precision;
  product_by_depth(state.LAM_T_PSI_INV, state.LAM, precision, scale_variables);
  precision += state.I_K;
  state.SIGMA_X = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();

  // The gain SIGMA_X LAM_T_PSI_INV (K x P) maps the data to the factor
  // means, EX = gain Y. Its columns for a block of variables are formed by
  // the task that multiplies them into EX, so it is one pass over the
  // threads, not two.
  Eigen::MatrixXd gain(K, state.P);
  const auto form_gain = [&state, &gain](Eigen::Index begin, Eigen::Index size) {
    gain.middleCols(begin, size).noalias() =
        state.SIGMA_X * state.LAM_T_PSI_INV.middleCols(begin, size);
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
