#include "fit/update_loadings.h"

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "fit/blocked_product.h"
#include "fit/row_nonzeros.h"
#include "fit/sample_sums.h"
#include "fit/update_local_shrinkage.h"
#include "fit/update_residual_variances.h"
#include "fit/vector_clones.h"

namespace {

// Unordered-or-equal: a NaN counts as zero.
bool is_zero_or_nan(double x) { return !(x < 0.0 || x > 0.0); }

// Rows of the sweep's register block: the old and new loadings of two
// columns, four AVX-512 vectors of each.
constexpr int kSweepRows = 32;

// Rows per task of the pass: half of product_by_rows's blocks, so that a
// bulk matrix's tasks share out evenly over many threads (at 12,625 x 128 x
// 50 on 15 threads, 50 tasks of 256 rows left five threads a fourth task
// while ten waited; tasks of 128 rows took the late iteration from 3.0-3.3
// to 2.9-3.1 ms, and one thread took as long as before).
constexpr Eigen::Index kLoadingRowBlock = 128;

// Samples per chunk of Y EX_T when the samples are many
// (form_chunked_cross_moments).
constexpr Eigen::Index kSampleChunk = 4096;

enum class PriorTerms { kFactorOnly, kLocalOnly, kBoth };

// A block of rows of RESID_EX: rows i0 .. i0 + rows - 1 of the whole
// matrix, or a thread's own buffer holding them.
using ResidRows = Eigen::Map<Eigen::MatrixXd, 0, Eigen::OuterStride<>>;

// Solves column k of rows i0 .. i0 + rows - 1 in place from its column of
// RESID_EX, keeping the old loadings in old_lam; the rows are independent.
inline void solve_column(ModelState& state,
                         ResidRows resid_rows,
                         Eigen::Index i0,
                         Eigen::Index rows,
                         Eigen::Index k,
                         double* old_lam) {
  const double z0 = state.Z(0, k);
  const double z1 = state.Z(1, k);
  const double phi = state.PHI(k);
  const double exx_kk = state.EXX(k, k);
  PriorTerms terms = PriorTerms::kBoth;
  if (is_zero_or_nan(z0)) {
    terms = PriorTerms::kFactorOnly;
  } else if (is_zero_or_nan(z1)) {
    terms = PriorTerms::kLocalOnly;
  }
  const double z1_over_phi = z1 / phi;

  const double* psi = state.PSI.data() + i0;
  double* lam = state.LAM.col(k).data() + i0;
  const double* theta = state.THETA.col(k).data() + i0;
  const double* resid = resid_rows.col(k).data();
  for (Eigen::Index r = 0; r < rows; ++r) old_lam[r] = lam[r];
  // One loop per form of the prior, so that each is a plain vector loop.
  switch (terms) {
    case PriorTerms::kFactorOnly:
      for (Eigen::Index r = 0; r < rows; ++r) {
        lam[r] = (resid[r] + old_lam[r] * exx_kk) / (((z1 * psi[r]) / phi) + exx_kk);
      }
      break;
    case PriorTerms::kLocalOnly:
      for (Eigen::Index r = 0; r < rows; ++r) {
        lam[r] = (resid[r] + old_lam[r] * exx_kk) / (((psi[r] * z0) / theta[r]) + exx_kk);
      }
      break;
    case PriorTerms::kBoth:
      for (Eigen::Index r = 0; r < rows; ++r) {
        lam[r] = (resid[r] + old_lam[r] * exx_kk) /
                 ((((z0 / theta[r]) + z1_over_phi) * psi[r]) + exx_kk);
      }
      break;
  }
}

// The old and new loadings of columns a and b = a + 1 for some rows.
struct ColumnPair {
  const double* old_a;
  const double* new_a;
  const double* old_b;
  const double* new_b;
};

// Columns j > b of these rows take a's add-back and removal, then b's.
template <bool kTakeA, bool kTakeB>
__attribute__((always_inline)) inline void add_back_and_remove(const ColumnPair& lam,
                                                               Eigen::Index rows,
                                                               const Eigen::MatrixXd& EXX,
                                                               Eigen::Index a,
                                                               double* resid,
                                                               Eigen::Index resid_stride) {
  const Eigen::Index b = a + 1;
  for (Eigen::Index j = b + 1; j < EXX.cols(); ++j) {
    const double exx_aj = EXX(a, j);
    const double exx_bj = EXX(b, j);
    double* resid_j = resid + j * resid_stride;
    for (Eigen::Index r = 0; r < rows; ++r) {
      double x = resid_j[r];
      if (kTakeA) x = (x + lam.old_a[r] * exx_aj) - lam.new_a[r] * exx_aj;
      if (kTakeB) x = (x + lam.old_b[r] * exx_bj) - lam.new_b[r] * exx_bj;
      resid_j[r] = x;
    }
  }
}

// A column whose old loadings are all +0.0 and whose new loadings are all
// zeros (of either sign: a zero THETA solves to -0.0 when the residual is
// negative) in these rows adds and takes off only zeros, (x + 0 * e) - 0 * e,
// and is skipped. With a finite EXX that leaves every value of RESID_EX as
// it was, except that a zero may change sign; a zero of RESID_EX of either
// sign then gives the same loading, since its solve adds the old loading
// times EXX(k,k) > 0 to it, which is +0.0 or not a zero unless the old
// loading is -0.0 (an underflow can give one; the caller then does not
// skip) or the product underflows. So the skip changes no bit of LAM but
// in that last case, and the skips depend on the values only, never on the
// threads.
__attribute__((always_inline)) inline void update_later_columns(const ColumnPair& lam,
                                                                Eigen::Index rows,
                                                                bool skip_zeros,
                                                                const Eigen::MatrixXd& EXX,
                                                                Eigen::Index a,
                                                                double* resid,
                                                                Eigen::Index resid_stride) {
  const bool take_a =
      !skip_zeros || !all_positive_zero(lam.old_a, rows) || !all_zero(lam.new_a, rows);
  const bool take_b =
      !skip_zeros || !all_positive_zero(lam.old_b, rows) || !all_zero(lam.new_b, rows);
  if (take_a && take_b) {
    add_back_and_remove<true, true>(lam, rows, EXX, a, resid, resid_stride);
  } else if (take_a) {
    add_back_and_remove<true, false>(lam, rows, EXX, a, resid, resid_stride);
  } else if (take_b) {
    add_back_and_remove<false, true>(lam, rows, EXX, a, resid, resid_stride);
  }
}

// The sweep over k of rows i0 .. i0 + rows - 1; its loops over the rows are
// independent element by element.
SPARSEFACTOR_VECTOR_CLONES void sweep_rows(
    ModelState& state, ResidRows resid_rows, Eigen::Index i0, Eigen::Index rows, bool skip_zeros) {
  const Eigen::Index K = state.K;
  const Eigen::MatrixXd& EXX = state.EXX;
  double* resid = resid_rows.data();
  const Eigen::Index resid_stride = resid_rows.outerStride();
  double old_a[kLoadingRowBlock];
  double old_b[kLoadingRowBlock];

  // Columns are solved two at a time, a = k and b = k + 1. Column b takes
  // a's add-back and removal before it is solved; each later column j then
  // takes a's and b's in one pass, in that order, so it is read and written
  // once for the two. The pass works kSweepRows rows at a time, whose old
  // and new loadings stay in registers across the later columns.
  for (Eigen::Index a = 0; a < K; a += 2) {
    const Eigen::Index b = a + 1;
    solve_column(state, resid_rows, i0, rows, a, old_a);
    if (b == K) break;  // the last column has no later columns to update
    const double* new_a = state.LAM.col(a).data() + i0;
    {
      const double exx_ab = EXX(a, b);
      double* resid_b = resid + b * resid_stride;
      for (Eigen::Index r = 0; r < rows; ++r) {
        resid_b[r] = (resid_b[r] + old_a[r] * exx_ab) - new_a[r] * exx_ab;
      }
    }
    solve_column(state, resid_rows, i0, rows, b, old_b);
    const double* new_b = state.LAM.col(b).data() + i0;

    Eigen::Index r0 = 0;
    for (; r0 + kSweepRows <= rows; r0 += kSweepRows) {
      double block_old_a[kSweepRows];
      double block_new_a[kSweepRows];
      double block_old_b[kSweepRows];
      double block_new_b[kSweepRows];
      for (int r = 0; r < kSweepRows; ++r) {
        block_old_a[r] = old_a[r0 + r];
        block_new_a[r] = new_a[r0 + r];
        block_old_b[r] = old_b[r0 + r];
        block_new_b[r] = new_b[r0 + r];
      }
      update_later_columns({block_old_a, block_new_a, block_old_b, block_new_b},
                           kSweepRows,
                           skip_zeros,
                           EXX,
                           a,
                           resid + r0,
                           resid_stride);
    }
    update_later_columns({old_a + r0, new_a + r0, old_b + r0, new_b + r0},
                         rows - r0,
                         skip_zeros,
                         EXX,
                         a,
                         resid + r0,
                         resid_stride);
  }

  // The zeroing follows the whole sweep of these rows; a zero THETA gives
  // -0.0 or an ordinary value in the sweep, and +0.0 is what is stored.
  for (Eigen::Index k = 0; k < K; ++k) {
    double* lam = state.LAM.col(k).data() + i0;
    const double* theta = state.THETA.col(k).data() + i0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      if (is_zero_or_nan(theta[r])) {
        lam[r] = 0.0;
      }
    }
  }
}

// Takes rows i0 .. i0 + rows - 1 of LAM EXX off their rows of RESID_EX
// from the rows' non-zero loadings: row i's term for column j sums
// LAM(i,k) EXX(k,j) over its non-zero k in increasing order (EXX_T holds
// EXX(k,:) as column k).
SPARSEFACTOR_VECTOR_CLONES void take_off_sparse_lam_exx(const ModelState& state,
                                                        const Eigen::MatrixXd& EXX_T,
                                                        const RowNonzeros& nz,
                                                        Eigen::Index rows,
                                                        ResidRows resid_rows) {
  const Eigen::Index K = state.K;
  thread_local std::vector<double> sum;
  sum.resize(static_cast<std::size_t>(K));
  for (Eigen::Index r = 0; r < rows; ++r) {
    const int count = nz.count(r);
    if (count == 0) continue;  // x - (+0.0) is x
    const int* column = nz.columns(r);
    const double* value = nz.values(r);
    std::fill(sum.begin(), sum.end(), 0.0);
    for (int c = 0; c < count; ++c) {
      const double lam = value[c];
      const double* exx = EXX_T.col(column[c]).data();
      for (Eigen::Index j = 0; j < K; ++j) sum[j] += lam * exx[j];
    }
    for (Eigen::Index j = 0; j < K; ++j) resid_rows(r, j) -= sum[j];
  }
}

// Y EX_T for many samples (more than kSampleChunk), as partial products of
// blocks of kProductRowBlock rows over chunks of kSampleChunk samples:
// partial s holds the product over chunk s. Cut by rows alone, 2,000 genes
// gave 16 tasks of 128 rows, two rounds for 15 threads where one and a
// fifteenth would do, and each task read all of EX_T for its few rows; the
// chunks give about a hundred tasks at 2,000 x 50,000 and at 5,000 x 20,000,
// of larger blocks of rows. Each entry is then the sum of its chunks'
// products in increasing order, the same on any number of threads but not
// the rounding of one product over all samples.
void form_chunked_cross_moments(const ModelState& state,
                                bool parallel,
                                std::vector<Eigen::MatrixXd>& partials) {
  const Eigen::Index P = state.P;
  const Eigen::Index N = state.N;
  const Eigen::Index row_blocks = block_count(P, kProductRowBlock);
  const Eigen::Index chunks = block_count(N, kSampleChunk);
  partials.resize(static_cast<std::size_t>(chunks));
  for (Eigen::MatrixXd& partial : partials) partial.resize(P, state.K);
  for_each_block(row_blocks * chunks, parallel, [&](Eigen::Index task) {
    const Eigen::Index i0 = (task / chunks) * kProductRowBlock;
    const Eigen::Index rows = std::min(kProductRowBlock, P - i0);
    const Eigen::Index j0 = (task % chunks) * kSampleChunk;
    const Eigen::Index samples = std::min(kSampleChunk, N - j0);
    partials[static_cast<std::size_t>(task % chunks)].middleRows(i0, rows).noalias() =
        state.Y.block(i0, j0, rows, samples) * state.EX_T.middleRows(j0, samples);
  });
}

void update_loadings_pass(ModelState& state,
                          bool with_local_shrinkage,
                          bool with_residual_variances) {
  const Eigen::Index P = state.P;
  const Eigen::Index N = state.N;
  const Eigen::Index K = state.K;

  // RESID_EX starts as Y EX_T, a sum over samples, complete only once the
  // processes' shares are added up; LAM EXX (computed whole on every
  // process) is then taken off. With every sample on this process each
  // block of rows forms its own rows of Y EX_T instead, as one block
  // product, so the product and the sweep need one pass over the threads
  // between them rather than two, and the rows are still in cache when the
  // sweep reads them; with more than kSampleChunk samples the block sums
  // its rows of the chunks' partial products, formed in a pass before.
  // Which form is taken depends on the shape only.
  state.column_sums_current = false;
  const bool split = samples_are_split();
  if (split) {
    product_by_rows(state.Y, state.EX_T, state.RESID_EX);
    sum_over_samples(state.RESID_EX);
  } else {
    state.RESID_EX.resize(0, 0);  // each thread holds its block's rows
  }
  // The residual update's Y_i . Y_i, of every process's samples.
  Eigen::MatrixXd yy_of_all;
  const double* yy = state.YY.data();
  if (with_residual_variances && split) {
    yy_of_all = state.YY;
    sum_over_samples(yy_of_all);
    yy = yy_of_all.data();
  }

  // Row i of the sweep reads and writes only row i of RESID_EX and LAM, so
  // blocks of rows are independent; within a block the sweep over k runs in
  // increasing order exactly as for the whole matrix. Each block first takes
  // off its rows of LAM EXX, as one block product, while they are in cache.
  // Column j of RESID_EX is read only while column j is solved, so the
  // add-back and removal of column k skip the columns j < k (and the removal
  // skips j = k), whose values are never read again.
  const Eigen::Index blocks = block_count(P, kLoadingRowBlock);
  // Multiply-adds: LAM EXX and the sweep take about P K^2 each, Y EX_T
  // P N K.
  const double pk = static_cast<double>(P) * static_cast<double>(K);
  const double work = pk * (2.0 * static_cast<double>(K) + (split ? 0.0 : static_cast<double>(N)));
  const bool parallel = blocks > 1 && parallel_product_work(work);
  const bool chunked = !split && N > kSampleChunk;
  // Kept by the calling thread from call to call, like the products'
  // buffers, and reached by the tasks through a plain reference.
  thread_local std::vector<Eigen::MatrixXd> chunk_storage;
  std::vector<Eigen::MatrixXd>& chunk_partials = chunk_storage;
  if (chunked) form_chunked_cross_moments(state, parallel, chunk_partials);
  // The sweep's skip of zero loadings needs a finite EXX (0 * inf is NaN).
  const bool finite_exx = state.EXX.allFinite();
  const Eigen::MatrixXd EXX_T = state.EXX.transpose();
  for_each_block(blocks, parallel, [&](Eigen::Index b) {
    const Eigen::Index i0 = b * kLoadingRowBlock;
    const Eigen::Index rows = std::min(kLoadingRowBlock, P - i0);
    if (with_local_shrinkage) update_local_shrinkage_rows(state, i0, rows);
    // The rows of Y EX_T, for the residual update's cross sums once the
    // rows' loadings are new (the sweep changes the rows of RESID_EX).
    thread_local Eigen::MatrixXd Y_EX_T;
    Y_EX_T.resize(kLoadingRowBlock, K);  // keeps its storage when the shape is the same
    // With every sample on this process the block's rows of RESID_EX are
    // the thread's own: a whole P x K matrix, written here and read back
    // once, went through memory every iteration (at 12,625 x 128 x 50 on
    // 15 threads the pass took 0.04-0.09 ms longer with it).
    thread_local Eigen::MatrixXd resid_storage;
    if (!split) resid_storage.resize(kLoadingRowBlock, K);
    ResidRows resid_rows =
        split ? ResidRows(state.RESID_EX.data() + i0, rows, K, Eigen::OuterStride<>(P))
              : ResidRows(resid_storage.data(), rows, K, Eigen::OuterStride<>(kLoadingRowBlock));
    if (chunked) {
      resid_rows = chunk_partials[0].middleRows(i0, rows);
      for (std::size_t c = 1; c < chunk_partials.size(); ++c) {
        resid_rows += chunk_partials[c].middleRows(i0, rows);
      }
    } else if (!split) {
      resid_rows = state.Y.middleRows(i0, rows) * state.EX_T;
    }
    Y_EX_T.topRows(rows) = resid_rows;
    thread_local RowNonzeros nz;
    find_row_nonzeros(state.LAM, i0, rows, nz);
    if (use_row_nonzeros(nz, rows, K)) {
      take_off_sparse_lam_exx(state, EXX_T, nz, rows, resid_rows);
    } else {
      const Eigen::MatrixXd LAM_EXX = state.LAM.middleRows(i0, rows) * state.EXX;
      resid_rows -= LAM_EXX;
    }
    sweep_rows(state, resid_rows, i0, rows, finite_exx && !nz.negative_zero);
    if (with_residual_variances) update_residual_variances_rows(state, Y_EX_T, yy, i0, rows);
  });
}

}  // namespace

void update_loadings(ModelState& state) { update_loadings_pass(state, false, false); }

void update_local_shrinkage_loadings_and_residual_variances(ModelState& state) {
  update_loadings_pass(state, true, true);
}
