#include "fit/update_residual_variances.h"

#include <Eigen/Dense>
#include <algorithm>

#include "fit/blocked_product.h"
#include "model/inv_psi.h"

namespace {

// Rows per task: the running sums of one block stay in cache while the pass
// walks the columns of Y and LAM_EX.
constexpr Eigen::Index kRowBlock = 512;

}  // namespace

void update_residual_variances(ModelState& state) {
  const Eigen::Index P = state.P;
  const Eigen::Index N = state.N;
  const Eigen::Index K = state.K;

  product_by_rows(state.LAM, state.EX, state.LAM_EX);
  Eigen::MatrixXd LAM_EXX;
  product_by_rows(state.LAM, state.EXX, LAM_EXX);

  // Rows of a column-major matrix are strided, so each block of rows sums
  // column by column; every row's sums still run over n (and k) in
  // increasing order, whatever the blocks and threads.
  const Eigen::Index blocks = (P + kRowBlock - 1) / kRowBlock;
  const double work = static_cast<double>(P) * static_cast<double>(N + K);
#pragma omp parallel for schedule(static) if (blocks > 1 && parallel_element_work(work))
  for (Eigen::Index b = 0; b < blocks; ++b) {
    const Eigen::Index i0 = b * kRowBlock;
    const Eigen::Index rows = std::min(kRowBlock, P - i0);
    double yy[kRowBlock];
    double xy[kRowBlock];
    double q[kRowBlock];
    std::fill(yy, yy + rows, 0.0);
    std::fill(xy, xy + rows, 0.0);
    std::fill(q, q + rows, 0.0);

    for (Eigen::Index n = 0; n < N; ++n) {
      const double* y = state.Y.col(n).data() + i0;
      const double* lam_ex = state.LAM_EX.col(n).data() + i0;
      for (Eigen::Index r = 0; r < rows; ++r) {
        yy[r] += y[r] * y[r];
        xy[r] += lam_ex[r] * y[r];
      }
    }
    for (Eigen::Index k = 0; k < K; ++k) {
      const double* lam_exx = LAM_EXX.col(k).data() + i0;
      const double* lam = state.LAM.col(k).data() + i0;
      for (Eigen::Index r = 0; r < rows; ++r) {
        q[r] += lam_exx[r] * lam[r];
      }
    }

    double* psi = state.PSI.data() + i0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      const double s = (-2.0 * xy[r]) + yy[r];
      psi[r] = (q[r] + s) * state.INV_N;
    }
  }

  inv_psi(state.PSI, state.PSI_INV, state.P);
}
