#include "fit/blocked_product.h"

#include <algorithm>
#include <vector>

namespace {

double product_work(const Eigen::MatrixXd& lhs, const Eigen::MatrixXd& rhs) {
  return static_cast<double>(lhs.rows()) * static_cast<double>(lhs.cols()) *
         static_cast<double>(rhs.cols());
}

}  // namespace

void product_by_rows(const Eigen::MatrixXd& lhs, const Eigen::MatrixXd& rhs, Eigen::MatrixXd& dst) {
  const Eigen::Index rows = lhs.rows();
  dst.resize(rows, rhs.cols());
  const Eigen::Index blocks = block_count(rows, kProductRowBlock);
  const bool parallel = blocks > 1 && parallel_product_work(product_work(lhs, rhs));
#pragma omp parallel for schedule(dynamic) if (parallel)
  for (Eigen::Index b = 0; b < blocks; ++b) {
    const Eigen::Index begin = b * kProductRowBlock;
    const Eigen::Index size = std::min(kProductRowBlock, rows - begin);
    dst.middleRows(begin, size).noalias() = lhs.middleRows(begin, size) * rhs;
  }
}

void product_by_depth(const Eigen::MatrixXd& lhs,
                      const Eigen::MatrixXd& rhs,
                      Eigen::MatrixXd& dst,
                      const std::function<void(Eigen::Index, Eigen::Index)>& form_lhs_columns) {
  sum_by_depth(lhs.rows(),
               rhs.cols(),
               lhs.cols(),
               product_work(lhs, rhs),
               dst,
               [&](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
                 if (form_lhs_columns) form_lhs_columns(begin, size);
                 partial.noalias() = lhs.middleCols(begin, size) * rhs.middleRows(begin, size);
               });
}

void sum_by_depth(Eigen::Index rows,
                  Eigen::Index cols,
                  Eigen::Index depth,
                  double work,
                  Eigen::MatrixXd& dst,
                  const PartialProduct& multiply_block) {
  const Eigen::Index blocks = block_count(depth, kProductDepthBlock);
  dst.resize(rows, cols);
  if (blocks == 0) {
    dst.setZero();
    return;
  }
  const Eigen::Index column_blocks = block_count(cols, kProductColumnBlock);
  const bool parallel = blocks > 1 && parallel_product_work(work);
  // The partial products live in one buffer that the calling thread keeps
  // from call to call, since an iteration makes the same products again:
  // at 20,000 x 500 with 15 threads, allocating the 40 partial products of
  // the factor means afresh for each product cost 1.1-1.4 ms, a quarter of
  // the product. The same team sums them once all are formed (the barrier
  // at the end of the first loop): the sum is short in operations but reads
  // every partial product from the cache of the core that formed it, and on
  // one thread it took half as long as the products themselves.
  // (The worker threads must reach the calling thread's buffer through a
  // plain pointer: a thread_local named in the loops would be their own.)
  thread_local std::vector<double> partial_storage;
  const Eigen::Index partial_size = dst.size();
  const std::size_t storage_size = static_cast<std::size_t>(blocks * partial_size);
  if (partial_storage.size() < storage_size) partial_storage.resize(storage_size);
  double* const storage = partial_storage.data();
  const auto partial = [storage, partial_size, rows, cols](Eigen::Index b) {
    return Eigen::Map<Eigen::MatrixXd>(storage + b * partial_size, rows, cols);
  };
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(dynamic)
    for (Eigen::Index b = 0; b < blocks; ++b) {
      const Eigen::Index begin = b * kProductDepthBlock;
      const Eigen::Index size = std::min(kProductDepthBlock, depth - begin);
      multiply_block(begin, size, partial(b));
    }
    // Every entry adds its partial products in increasing block order.
#pragma omp for schedule(dynamic)
    for (Eigen::Index c = 0; c < column_blocks; ++c) {
      const Eigen::Index begin = c * kProductColumnBlock;
      const Eigen::Index size = std::min(kProductColumnBlock, cols - begin);
      auto sum = dst.middleCols(begin, size);
      sum = partial(0).middleCols(begin, size);
      for (Eigen::Index b = 1; b < blocks; ++b) {
        sum += partial(b).middleCols(begin, size);
      }
    }
  }
}
