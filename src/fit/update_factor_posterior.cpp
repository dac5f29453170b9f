#include "fit/update_factor_posterior.h"

#include <Eigen/Dense>
#include <algorithm>
#include <functional>
#include <vector>

#include "fit/blocked_product.h"
#include "fit/row_nonzeros.h"
#include "fit/sample_sums.h"
#include "fit/vector_clones.h"

namespace {

// The means of the samples outside a subset are zero (ModelState::
// SAMPLE_WEIGHT), set before any product reads them.
void clear_unweighted_means(ModelState& state, Eigen::Index begin, Eigen::Index size) {
  if (state.SAMPLE_WEIGHT.size() == 0) return;
  for (Eigen::Index j = begin; j < begin + size; ++j) {
    if (state.SAMPLE_WEIGHT(j) == 0.0) state.EX.col(j).setZero();
  }
}

// Columns begin .. begin + size - 1 of the gain SIGMA_X LAM_T_PSI_INV, as
// the columns of `gain` (K x size), from the block's non-zero loadings nz:
// column i sums the columns of SIGMA_X its non-zero scaled loadings select,
// times those loadings, in increasing k from +0.0.
SPARSEFACTOR_VECTOR_CLONES void form_sparse_gain(const ModelState& state,
                                                 const RowNonzeros& nz,
                                                 Eigen::Index begin,
                                                 Eigen::Index size,
                                                 Eigen::Map<Eigen::MatrixXd> gain) {
  const Eigen::Index K = state.K;
  for (Eigen::Index r = 0; r < size; ++r) {
    double* __restrict gain_i = gain.col(r).data();
    for (Eigen::Index l = 0; l < K; ++l) gain_i[l] = 0.0;
    const int* column = nz.columns(r);
    const double* scaled = state.LAM_T_PSI_INV.col(begin + r).data();
    for (int c = 0; c < nz.count(r); ++c) {
      const double* __restrict sigma_k = state.SIGMA_X.col(column[c]).data();
      const double scaled_k = scaled[column[c]];
      for (Eigen::Index l = 0; l < K; ++l) gain_i[l] += sigma_k[l] * scaled_k;
    }
  }
}

// Forms columns begin .. begin + size - 1 of the gain into `gain` (K x size).
using FormGain =
    std::function<void(Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> gain)>;

// EX, EX_T and EX EX^T (into EXX) with the factor means summed over blocks
// of variables, for data with more variables than samples. The gain is
// never held whole: the task that multiplies a block of its columns into EX
// forms them first, in a buffer of its own that stays in cache from block to
// block (a P x K gain, written and read back once an iteration, is as large
// as LAM and went through memory every time).
void factor_means_by_variables(ModelState& state, double mean_work, const FormGain& form_gain) {
  const Eigen::Index K = state.K;
  const auto multiply_gain = [&state, &form_gain, K](Eigen::Index begin,
                                                     Eigen::Index size,
                                                     Eigen::Map<Eigen::MatrixXd> partial) {
    thread_local Eigen::MatrixXd gain_storage;
    gain_storage.resize(K, kProductDepthBlock);  // keeps its storage when the shape is the same
    Eigen::Map<Eigen::MatrixXd> gain(gain_storage.data(), K, size);
    form_gain(begin, size, gain);
    partial.noalias() = gain * state.Y.middleRows(begin, size);
  };
  sum_by_depth(K, state.Y.cols(), state.P, mean_work, state.EX, multiply_gain);
  clear_unweighted_means(state, 0, state.Y.cols());
  state.EX_T = state.EX.transpose();
  product_by_depth(state.EX, state.EX_T, state.EXX);
}

// The same with the factor means cut by blocks of samples, for data with
// more samples than variables (single-cell data), where the blocks of
// variables were too few to share out (4 at 2,000 genes). The gain is
// formed whole first (K x P, small at these shapes); each task then forms a
// block of EX, and while the block is in cache its rows of EX_T and its
// partial product of EX EX^T, the very partial products product_by_depth
// forms (its depth blocks are these blocks of samples), which are then
// added in the same order. So the values are those of the other form, and
// the threads meet once for all three instead of three times.
void factor_means_by_samples(ModelState& state, const FormGain& form_gain) {
  const Eigen::Index K = state.K;
  const Eigen::Index N = state.Y.cols();
  thread_local Eigen::MatrixXd gain_storage;
  gain_storage.resize(K, state.P);
  Eigen::MatrixXd& gain = gain_storage;
  const Eigen::Index variable_blocks = block_count(state.P, kProductDepthBlock);
  const double gain_work = static_cast<double>(state.P) * static_cast<double>(K * K);
  for_each_block(
      variable_blocks,
      variable_blocks > 1 && parallel_product_work(gain_work),
      [&gain, &form_gain, &state](Eigen::Index b) {
        const Eigen::Index begin = b * kProductDepthBlock;
        const Eigen::Index size = std::min(kProductDepthBlock, state.P - begin);
        form_gain(
            begin, size, Eigen::Map<Eigen::MatrixXd>(gain.col(begin).data(), gain.rows(), size));
      });
  const Eigen::Index sample_blocks = block_count(N, kProductDepthBlock);
  thread_local std::vector<double> second_moment_storage;
  second_moment_storage.resize(static_cast<std::size_t>(sample_blocks * K * K));
  double* const second_moments = second_moment_storage.data();
  state.EX_T.resize(N, K);
  product_by_columns(
      gain, state.Y, state.EX, [&state, second_moments, K](Eigen::Index begin, Eigen::Index size) {
        clear_unweighted_means(state, begin, size);
        state.EX_T.middleRows(begin, size) = state.EX.middleCols(begin, size).transpose();
        Eigen::Map<Eigen::MatrixXd> partial(
            second_moments + (begin / kProductDepthBlock) * K * K, K, K);
        partial.noalias() = state.EX.middleCols(begin, size) * state.EX_T.middleRows(begin, size);
      });
  state.EXX.resize(K, K);
  if (sample_blocks == 0) state.EXX.setZero();
  for (Eigen::Index b = 0; b < sample_blocks; ++b) {
    const Eigen::Map<const Eigen::MatrixXd> partial(second_moments + b * K * K, K, K);
    if (b == 0) {
      state.EXX = partial;
    } else {
      state.EXX += partial;
    }
  }
}

}  // namespace

void update_factor_posterior(ModelState& state) {
  const Eigen::Index K = state.K;

  // PSI_INV is diagonal, so each entry of LAM^T PSI_INV has a single
  // non-zero term, LAM(i,k) * PSI_INV(i); scaling the columns of LAM^T gives
  // that value without the K P^2 cost of the dense product. Each block of
  // variables is scaled by the task that then multiplies it into the
  // precision.
  //
  // Late in a fit nearly all loadings are +0.0. The task then also lists the
  // block's non-zero loadings (kept for the gain below, block by block), and
  // a sparse block (less than an eighth full, no -0.0 loading and a finite
  // PSI_INV, so that every zero loading scales to +0.0) is scaled by
  // clearing its columns and writing its non-zeros, and adds to the
  // precision, for each variable in increasing order, the products of its
  // non-zero scaled loadings with its loadings only. Fuller blocks keep the
  // library kernel. Either way the choice and the sums depend on the block
  // only, not on the threads, but a sparse block's sums are not the library
  // kernel's.
  state.LAM_T_PSI_INV.resize(K, state.P);
  const Eigen::Index blocks = block_count(state.P, kProductDepthBlock);
  // Kept by the calling thread from call to call, like the products'
  // buffers, and reached by the tasks through plain references.
  thread_local std::vector<RowNonzeros> block_nonzeros;
  thread_local std::vector<char> block_sparse;
  block_nonzeros.resize(static_cast<std::size_t>(blocks));
  block_sparse.assign(static_cast<std::size_t>(blocks), 0);
  std::vector<RowNonzeros>& nonzeros = block_nonzeros;
  std::vector<char>& sparse = block_sparse;
  const auto scale_variables = [&state, &nonzeros, &sparse, K](Eigen::Index begin,
                                                               Eigen::Index size) {
    const auto b = static_cast<std::size_t>(begin / kProductDepthBlock);
    RowNonzeros& nz = nonzeros[b];
    find_row_nonzeros(state.LAM, begin, size, nz);
    sparse[b] = use_row_nonzeros(nz, size, K) && !nz.negative_zero &&
                state.PSI_INV.segment(begin, size).allFinite();
    if (sparse[b]) {
      state.LAM_T_PSI_INV.middleCols(begin, size).setZero();
      for (Eigen::Index r = 0; r < size; ++r) {
        const double psi_inv = state.PSI_INV(begin + r);
        const int* column = nz.columns(r);
        const double* value = nz.values(r);
        for (int c = 0; c < nz.count(r); ++c) {
          state.LAM_T_PSI_INV(column[c], begin + r) = value[c] * psi_inv;
        }
      }
      return;
    }
    for (Eigen::Index i = begin; i < begin + size; ++i) {
      const double psi_inv = state.PSI_INV(i);
      for (Eigen::Index k = 0; k < K; ++k) {
        state.LAM_T_PSI_INV(k, i) = state.LAM(i, k) * psi_inv;
      }
    }
  };
  const auto multiply_block =
      [&state, &nonzeros, &sparse, &scale_variables, K](
          Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
        scale_variables(begin, size);
        const auto b = static_cast<std::size_t>(begin / kProductDepthBlock);
        if (!sparse[b]) {
          partial.noalias() =
              state.LAM_T_PSI_INV.middleCols(begin, size) * state.LAM.middleRows(begin, size);
          return;
        }
        const RowNonzeros& nz = nonzeros[b];
        partial.setZero();
        for (Eigen::Index r = 0; r < size; ++r) {
          const int* column = nz.columns(r);
          const double* value = nz.values(r);
          const double* scaled = state.LAM_T_PSI_INV.col(begin + r).data();
          for (int l = 0; l < nz.count(r); ++l) {
            for (int k = 0; k < nz.count(r); ++k) {
              partial(column[k], column[l]) += scaled[column[k]] * value[l];
            }
          }
        }
      };
  thread_local Eigen::MatrixXd precision;
  // Multiply-adds of the precision (P K^2) and of the factor means (P K N).
  // The precision's pass is shared out whenever the step's two passes
  // together are worth the team, which then meets twice in a row: at
  // 2,000 x 200 x 30 on 4 threads the precision alone is below the
  // threshold, and on the calling thread it took a sixth of the iteration.
  // With many more samples than factors (N >= 64 K) the precision is a
  // negligible part of the step, and a pass of its own over the team costs
  // more than it saves: at 2,000 x 50,000 x 30 it took 0.35 ms on one
  // thread, and 48 ms on 15 under load, waiting for a thread held up by
  // other work.
  const double pk = static_cast<double>(state.P) * static_cast<double>(K);
  const double precision_work = pk * static_cast<double>(K);
  const double mean_work = pk * static_cast<double>(state.Y.cols());
  const bool precision_negligible = state.Y.cols() >= 64 * K;
  sum_by_depth(K,
               K,
               state.P,
               precision_negligible ? precision_work : precision_work + mean_work,
               precision,
               multiply_block);
  precision += state.I_K;
  state.SIGMA_X = Eigen::PartialPivLU<Eigen::MatrixXd>(precision).inverse();

  // The gain SIGMA_X LAM_T_PSI_INV (K x P) maps the data to the factor
  // means, EX = gain Y. In a sparse block a column of the gain is formed
  // from the few columns of SIGMA_X its variable's non-zero loadings select,
  // summed in increasing k: the same bits for every thread count, but not
  // the library kernel's, whose order is its own. (The blocks of the gain
  // are the precision's blocks of variables.)
  const auto form_gain = [&state, &nonzeros, &sparse](Eigen::Index begin,
                                                      Eigen::Index size,
                                                      Eigen::Map<Eigen::MatrixXd> gain) {
    const auto b = static_cast<std::size_t>(begin / kProductDepthBlock);
    if (sparse[b]) {
      form_sparse_gain(state, nonzeros[b], begin, size, gain);
    } else {
      gain.noalias() = state.SIGMA_X * state.LAM_T_PSI_INV.middleCols(begin, size);
    }
  };
  if (cut_by_columns(state.P, state.Y.cols())) {
    factor_means_by_samples(state, form_gain);
  } else {
    factor_means_by_variables(state, mean_work, form_gain);
  }
  sum_over_samples(state.EXX);
  state.EXX = state.SIGMA_X * state.N_AS_DOUBLE + state.EXX;
}
