#include "fit/update_residual_variances.h"

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "fit/blocked_product.h"
#include "fit/row_nonzeros.h"
#include "fit/sample_sums.h"
#include "fit/vector_clones.h"
#include "model/inv_psi.h"

namespace {

// Adds (LAM EX)_i . Y_i to xy for rows i0 .. i0 + rows - 1, whose rows of
// LAM EX are the first rows of LAM_EX. Rows of a column-major matrix are
// strided, so the sums walk the columns; every row's sum runs over n in
// increasing order, each row independently of the others.
SPARSEFACTOR_VECTOR_CLONES void add_cross_sums(const ModelState& state,
                                               const Eigen::MatrixXd& LAM_EX,
                                               Eigen::Index i0,
                                               Eigen::Index rows,
                                               double* xy) {
  for (Eigen::Index n = 0; n < state.N; ++n) {
    const double* y = state.Y.col(n).data() + i0;
    const double* lam_ex = LAM_EX.col(n).data();
    for (Eigen::Index r = 0; r < rows; ++r) {
      xy[r] += lam_ex[r] * y[r];
    }
  }
}

// Adds (LAM EX)_i . Y_i to xy for rows i0 .. i0 + rows - 1 from their
// non-zero loadings, without forming the block of LAM EX: each (LAM EX)_in
// sums its row's terms in increasing k from +0.0, and each row's sum runs
// over n in increasing order, as add_cross_sums adds them. A row with no
// non-zero loading adds only +0.0 * y (a zero) to a sum that is never -0.0,
// so it is left out.
void add_sparse_cross_sums(const ModelState& state,
                           const RowNonzeros& nz,
                           Eigen::Index i0,
                           Eigen::Index rows,
                           double* xy) {
  thread_local std::vector<int> nonzero_rows;
  nonzero_rows.clear();
  for (Eigen::Index r = 0; r < rows; ++r) {
    if (nz.count(r) > 0) nonzero_rows.push_back(static_cast<int>(r));
  }
  for (Eigen::Index n = 0; n < state.N; ++n) {
    const double* y = state.Y.col(n).data() + i0;
    const double* ex = state.EX.col(n).data();
    for (const int r : nonzero_rows) {
      const int* column = nz.columns(r);
      const double* value = nz.values(r);
      double lam_ex = 0.0;
      for (int c = 0; c < nz.count(r); ++c) lam_ex += value[c] * ex[column[c]];
      xy[r] += lam_ex * y[r];
    }
  }
}

// Adds q_i = (LAM_i EXX) . LAM_i for rows 0 .. rows - 1 of the block from
// their non-zero loadings: a zero loading's term of the outer sum,
// (LAM_i EXX)_k times +0.0, adds a zero to a sum that is never -0.0, so
// leaving it out changes nothing; each (LAM_i EXX)_k sums over the row's
// non-zero loadings in increasing order.
void add_sparse_quadratic_forms(const ModelState& state,
                                const RowNonzeros& nz,
                                Eigen::Index rows,
                                double* q) {
  for (Eigen::Index r = 0; r < rows; ++r) {
    const int* column = nz.columns(r);
    const double* value = nz.values(r);
    for (int c = 0; c < nz.count(r); ++c) {
      double lam_exx = 0.0;
      for (int d = 0; d < nz.count(r); ++d) {
        lam_exx += value[d] * state.EXX(column[d], column[c]);
      }
      q[r] += lam_exx * value[c];
    }
  }
}

// Factor counts below which LAM EX is always the library's product.
constexpr Eigen::Index kFewFactors = 16;

// Sets q_rows[r] to q_i = (LAM_i EXX) . LAM_i for rows i0 .. i0 + rows - 1,
// whose non-zero loadings nz lists: LAM_i EXX is a row of the block product
// LAM EXX, or of the sums from the non-zeros once the block is sparse.
void set_quadratic_forms(const ModelState& state,
                         const RowNonzeros& nz,
                         Eigen::Index i0,
                         Eigen::Index rows,
                         double* q_rows) {
  for (Eigen::Index r = 0; r < rows; ++r) q_rows[r] = 0.0;
  if (use_row_nonzeros(nz, rows, state.K)) {
    add_sparse_quadratic_forms(state, nz, rows, q_rows);
    return;
  }
  const Eigen::MatrixXd LAM_EXX = state.LAM.middleRows(i0, rows) * state.EXX;
  for (Eigen::Index k = 0; k < state.K; ++k) {
    const double* lam_exx = LAM_EXX.col(k).data();
    const double* lam = state.LAM.col(k).data() + i0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      q_rows[r] += lam_exx[r] * lam[r];
    }
  }
}

// PSI of rows i0 .. i0 + rows - 1 from the three sums of each; yy must hold
// every process's samples.
void set_variances(ModelState& state,
                   Eigen::Index i0,
                   Eigen::Index rows,
                   const double* yy,
                   const double* xy,
                   const double* q) {
  for (Eigen::Index r = 0; r < rows; ++r) {
    const double s = (-2.0 * xy[r]) + yy[r];
    state.PSI(i0 + r) = (q[r] + s) * state.INV_N;
  }
}

}  // namespace

void update_residual_variances(ModelState& state) {
  const Eigen::Index P = state.P;
  const Eigen::Index N = state.N;
  const Eigen::Index K = state.K;

  // Each block of rows forms its rows of LAM EX (the same block products as
  // product_by_rows) and sums them against Y while they are still in cache;
  // every row's sums run in the same order whatever the blocks and threads.
  // LAM EX is read nowhere else, so it is never held whole (P x N, as much
  // as Y): each thread keeps one block of it, reused from block to block and
  // from iteration to iteration, so that the loop allocates nothing after
  // the first iteration and the rows are written and read in cache. A block
  // with few non-zero loadings sums its cross sums from them instead, and
  // never forms its LAM EX.
  // Y_i . Y_i and (LAM EX)_i . Y_i (columns 0 and 1 of sample_sums) are sums
  // over samples, added up over the processes before the variances are
  // formed. Y_i . Y_i is the same every iteration, so it was summed once
  // with the state (YY). q_i = (LAM_i EXX) . LAM_i, with LAM_i EXX a block
  // of rows of LAM EXX, needs no samples, so the same block forms it.
  const Eigen::Index blocks = block_count(P, kProductRowBlock);
  const double work = static_cast<double>(P) * static_cast<double>(N) * static_cast<double>(K);
  const bool parallel = blocks > 1 && parallel_product_work(work);
  Eigen::MatrixXd sample_sums(P, 2);
  sample_sums.col(0) = state.YY;
  sample_sums.col(1).setZero();
  Eigen::VectorXd q(P);
  for_each_block(blocks, parallel, [&](Eigen::Index b) {
    const Eigen::Index i0 = b * kProductRowBlock;
    const Eigen::Index rows = std::min(kProductRowBlock, P - i0);
    thread_local RowNonzeros nz;
    find_row_nonzeros(state.LAM, i0, rows, nz);
    double* xy = sample_sums.col(1).data() + i0;
    // With few factors the library's product costs little more than the
    // sums from the non-zeros do.
    if (K >= kFewFactors && use_row_nonzeros(nz, rows, K, 16)) {
      add_sparse_cross_sums(state, nz, i0, rows, xy);
    } else {
      thread_local Eigen::MatrixXd LAM_EX;
      LAM_EX.resize(kProductRowBlock, N);  // keeps its storage when the shape is the same
      LAM_EX.topRows(rows).noalias() = state.LAM.middleRows(i0, rows) * state.EX;
      add_cross_sums(state, LAM_EX, i0, rows, xy);
    }
    set_quadratic_forms(state, nz, i0, rows, q.data() + i0);
  });
  sum_over_samples(sample_sums);
  set_variances(state, 0, P, sample_sums.col(0).data(), sample_sums.col(1).data(), q.data());
  inv_psi(state.PSI, state.PSI_INV, state.P);
}

SPARSEFACTOR_VECTOR_CLONES void update_residual_variances_rows(ModelState& state,
                                                               const Eigen::MatrixXd& Y_EX_T_rows,
                                                               const double* yy,
                                                               Eigen::Index i0,
                                                               Eigen::Index rows) {
  thread_local std::vector<double> xy;
  thread_local std::vector<double> q;
  xy.assign(static_cast<std::size_t>(rows), 0.0);
  q.resize(static_cast<std::size_t>(rows));
  for (Eigen::Index k = 0; k < state.K; ++k) {
    const double* lam = state.LAM.col(k).data() + i0;
    const double* y_ex = Y_EX_T_rows.col(k).data();
    for (Eigen::Index r = 0; r < rows; ++r) xy[r] += lam[r] * y_ex[r];
  }
  thread_local RowNonzeros nz;
  find_row_nonzeros(state.LAM, i0, rows, nz);
  set_quadratic_forms(state, nz, i0, rows, q.data());
  set_variances(state, i0, rows, yy + i0, xy.data(), q.data());
  // PSI_INV as inv_psi forms it, a true division for each variable.
  for (Eigen::Index i = i0; i < i0 + rows; ++i) state.PSI_INV(i) = 1.0 / state.PSI(i);
}
