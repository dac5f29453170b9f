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
  const Eigen::Index depth = lhs.cols();
  const Eigen::Index blocks = block_count(depth, kProductDepthBlock);
  dst.resize(lhs.rows(), rhs.cols());
  if (blocks == 0) {
    dst.setZero();
    return;
  }
  std::vector<Eigen::MatrixXd> partial(static_cast<std::size_t>(blocks));
  const Eigen::Index cols = dst.cols();
  const Eigen::Index column_blocks = block_count(cols, kProductColumnBlock);
  const bool parallel = blocks > 1 && parallel_product_work(product_work(lhs, rhs));
  // The same team sums the partial products once all of them are formed (the
  // barrier at the end of the first loop). The sum is short in operations
  // but reads every partial product from the cache of the core that formed
  // it: on one thread it took half as long as the products themselves at
  // 20,000 x 500 with 15 threads.
#pragma omp parallel if (parallel)
  {
#pragma omp for schedule(dynamic)
    for (Eigen::Index b = 0; b < blocks; ++b) {
      const Eigen::Index begin = b * kProductDepthBlock;
      const Eigen::Index size = std::min(kProductDepthBlock, depth - begin);
      if (form_lhs_columns) form_lhs_columns(begin, size);
      partial[static_cast<std::size_t>(b)].noalias() =
          lhs.middleCols(begin, size) * rhs.middleRows(begin, size);
    }
    // Every entry adds its partial products in increasing block order.
#pragma omp for schedule(dynamic)
    for (Eigen::Index c = 0; c < column_blocks; ++c) {
      const Eigen::Index begin = c * kProductColumnBlock;
      const Eigen::Index size = std::min(kProductColumnBlock, cols - begin);
      auto sum = dst.middleCols(begin, size);
      sum = partial[0].middleCols(begin, size);
      for (std::size_t b = 1; b < partial.size(); ++b) {
        sum += partial[b].middleCols(begin, size);
      }
    }
  }
}
