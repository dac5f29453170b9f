#include "fit/update_residual_variances.h"

#include <Eigen/Dense>
#include <algorithm>

#include "fit/blocked_product.h"
#include "fit/sample_sums.h"
#include "model/inv_psi.h"

void update_residual_variances(ModelState& state) {
  const Eigen::Index P = state.P;
  const Eigen::Index N = state.N;
  const Eigen::Index K = state.K;
  state.LAM_EX.resize(P, N);

  // Each block of rows forms its rows of LAM EX (the same block products as
  // product_by_rows) and sums them against Y while they are still in cache.
  // Rows of a column-major matrix are strided, so the sums walk the columns;
  // every row's sums still run over n (and k) in increasing order, whatever
  // the blocks and threads. Y_i . Y_i and (LAM EX)_i . Y_i (columns 0 and 1
  // of sample_sums) are sums over samples, added up over the processes
  // before the variances are formed.
  const Eigen::Index blocks = (P + kProductRowBlock - 1) / kProductRowBlock;
  const double work = static_cast<double>(P) * static_cast<double>(N) * static_cast<double>(K);
  const bool parallel = blocks > 1 && parallel_product_work(work);
  Eigen::MatrixXd sample_sums = Eigen::MatrixXd::Zero(P, 2);
#pragma omp parallel for schedule(static) if (parallel)
  for (Eigen::Index b = 0; b < blocks; ++b) {
    const Eigen::Index i0 = b * kProductRowBlock;
    const Eigen::Index rows = std::min(kProductRowBlock, P - i0);
    state.LAM_EX.middleRows(i0, rows).noalias() = state.LAM.middleRows(i0, rows) * state.EX;
    double* yy = sample_sums.col(0).data() + i0;
    double* xy = sample_sums.col(1).data() + i0;
    for (Eigen::Index n = 0; n < N; ++n) {
      const double* y = state.Y.col(n).data() + i0;
      const double* lam_ex = state.LAM_EX.col(n).data() + i0;
      for (Eigen::Index r = 0; r < rows; ++r) {
        yy[r] += y[r] * y[r];
        xy[r] += lam_ex[r] * y[r];
      }
    }
  }
  sum_over_samples(sample_sums);

  // q = (LAM_i EXX) . LAM_i, with LAM_i EXX a block of rows of LAM EXX.
#pragma omp parallel for schedule(static) if (parallel)
  for (Eigen::Index b = 0; b < blocks; ++b) {
    const Eigen::Index i0 = b * kProductRowBlock;
    const Eigen::Index rows = std::min(kProductRowBlock, P - i0);
    const Eigen::MatrixXd LAM_EXX = state.LAM.middleRows(i0, rows) * state.EXX;
    double q[kProductRowBlock];
    std::fill(q, q + rows, 0.0);
    for (Eigen::Index k = 0; k < K; ++k) {
      const double* lam_exx = LAM_EXX.col(k).data();
      const double* lam = state.LAM.col(k).data() + i0;
      for (Eigen::Index r = 0; r < rows; ++r) {
        q[r] += lam_exx[r] * lam[r];
      }
    }

    const double* yy = sample_sums.col(0).data() + i0;
    const double* xy = sample_sums.col(1).data() + i0;
    double* psi = state.PSI.data() + i0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      const double s = (-2.0 * xy[r]) + yy[r];
      psi[r] = (q[r] + s) * state.INV_N;
    }
  }

  inv_psi(state.PSI, state.PSI_INV, state.P);
}
