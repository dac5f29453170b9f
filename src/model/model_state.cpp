/*
 * Builds the starting state of a fit and, where wanted, narrows it to some of the samples.
 * init_model_state sizes the matrices, sums the squares of the data and draws the loadings;
 * set_sample_subset may then be called on the result to redo the sums and constants that depend on
 * the samples. Both go through add_square_sums, which reads the weights held in the state.
 */
#include "model/model_state.h"

#include <gsl/gsl_randist.h>

#include "base/allocate_matrix.h"
#include "model/inv_psi.h"
#include "model/seeded_generator.h"

namespace {

constexpr double kLogHalf = -0.6931471805599453;

// Y never changes, so the residual update's Y_i . Y_i is summed once, over
// n in increasing order for every row, as that update would sum it.
void add_square_sums(ModelState& state) {
  // Adds to YY without clearing it, so YY must be zero on entry. Row values 2, 5, 3 with weights
  // 1, 0, 1 add 4 + 9 = 13; with no weights every sample counts.
  for (int n = 0; n < state.N; ++n) {
    if (state.SAMPLE_WEIGHT.size() > 0 && state.SAMPLE_WEIGHT(n) == 0.0) continue;
    for (int i = 0; i < state.P; ++i) state.YY(i) += state.Y(i, n) * state.Y(i, n);
  }
}

}  // namespace

ModelState init_model_state(DataMatrix Y, int K, std::uint64_t seed) {
  ModelState state;
  // The sizes are read before Y is moved from below.
  state.P = static_cast<int>(Y.rows());
  state.N = static_cast<int>(Y.cols());
  state.K = K;
  state.Y = std::move(Y);
  const int P = state.P;
  const int N = state.N;

  state.LAM = allocate_matrix("LAM", Eigen::MatrixXd::Zero(P, K));
  state.PSI = allocate_matrix("PSI", Eigen::VectorXd::Ones(P));
  state.PSI_INV = allocate_matrix("PSI_INV", Eigen::VectorXd::Zero(P));
  // Needs PSI filled and PSI_INV at its full length, since only existing entries are written; unit
  // variances give reciprocals of 1.
  inv_psi(state.PSI, state.PSI_INV, P);
  state.THETA = allocate_matrix("THETA", Eigen::MatrixXd::Ones(P, K));
  state.DELTA = allocate_matrix("DELTA", Eigen::MatrixXd::Ones(P, K));
  state.PHI = allocate_matrix("PHI", Eigen::VectorXd::Ones(K));
  state.TAU = allocate_matrix("TAU", Eigen::VectorXd::Ones(K));
  state.Z = allocate_matrix("Z", Eigen::MatrixXd::Constant(2, K, 0.5));
  // The log weights start at log(1/2), in step with the indicator probabilities of 0.5 in Z.
  state.LOGV = allocate_matrix("LOGV", Eigen::VectorXd::Constant(2, kLogHalf));
  state.LOGZ = allocate_matrix("LOGZ", Eigen::MatrixXd::Constant(2, K, kLogHalf));
  state.EX = allocate_matrix("EX", Eigen::MatrixXd::Zero(K, N));
  state.EXX = allocate_matrix("EXX", Eigen::MatrixXd::Zero(K, K));
  state.I_K = allocate_matrix("I_K", Eigen::MatrixXd::Identity(K, K));
  state.LAM_T_PSI_INV = allocate_matrix("LAM_T_PSI_INV", Eigen::MatrixXd::Zero(K, P));
  state.SIGMA_X = allocate_matrix("SIGMA_X", Eigen::MatrixXd::Zero(K, K));
  state.EX_T = allocate_matrix("EX_T", Eigen::MatrixXd::Zero(N, K));
  state.RESID_EX = allocate_matrix("RESID_EX", Eigen::MatrixXd::Zero(P, K));
  state.FACTOR_NONZERO = allocate_matrix("FACTOR_NONZERO", Eigen::VectorXd::Zero(K));
  state.DELTA_SUM = allocate_matrix("DELTA_SUM", Eigen::VectorXd::Zero(K));
  state.LAM_SQUARE_SUM = allocate_matrix("LAM_SQUARE_SUM", Eigen::VectorXd::Zero(K));
  state.KEPT_INDEX = allocate_matrix("KEPT_INDEX", Eigen::VectorXd::Zero(K));
  state.YY = allocate_matrix("YY", Eigen::VectorXd::Zero(P));
  // Y, N, P and a zeroed YY must be in place by now. SAMPLE_WEIGHT is still empty, so the sums
  // cover all samples.
  add_square_sums(state);

  // The draw order fixes which loading gets which deviate for a seed: all
  // factors of variable 0 first, then variable 1, and so on.
  const SeededGenerator rng = make_seeded_generator(seed);
  for (int i = 0; i < P; ++i) {
    for (int k = 0; k < K; ++k) {
      state.LAM(i, k) = gsl_ran_gaussian(rng.get(), 1.0);
    }
  }

  state.NONZERO_HISTORY = allocate_matrix("NONZERO_HISTORY", Eigen::VectorXd::Zero(kHistoryLength));
  state.N_AS_DOUBLE = static_cast<double>(N);
  state.INV_N = 1.0 / state.N_AS_DOUBLE;
  state.Y_SQUARE_SUM = state.YY.sum();
  state.GAMMA = 1.0;
  state.itr = 0;
  return state;
}

// N and the matrix sizes stay as they are, and so do the loadings already drawn: samples of weight
// 0 keep their columns. `samples` is passed in because the weights here may cover only one
// process's part of the fit; it must not be zero, as its reciprocal is stored.
void set_sample_subset(ModelState& state, const Eigen::VectorXd& weight, double samples) {
  // The weights must be stored and YY cleared before the sums are redone; otherwise the old
  // selection would be used, or the new sums would land on top of the old.
  state.SAMPLE_WEIGHT = weight;
  state.YY.setZero();
  add_square_sums(state);
  state.Y_SQUARE_SUM = state.YY.sum();
  state.N_AS_DOUBLE = samples;
  state.INV_N = 1.0 / samples;
}
