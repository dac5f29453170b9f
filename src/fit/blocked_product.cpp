#include "fit/blocked_product.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// The blocks 0 .. count - 1 dealt out in contiguous shares, one per thread
// of the team that takes them (for_each_block).
class BlockShares {
 public:
  BlockShares(Eigen::Index count, bool parallel)
      : share_(static_cast<std::size_t>(parallel ? omp_get_max_threads() : 1)) {
    const auto shares = static_cast<Eigen::Index>(share_.size());
    for (Eigen::Index t = 0; t < shares; ++t) {
      share_[t].next = count * t / shares;
      share_[t].end = count * (t + 1) / shares;
    }
  }

  // Called by every thread of the team: takes the blocks of its own share,
  // then what is left of the others'. Should the team have fewer threads
  // than shares, the shares nobody owns are taken the same way.
  template <typename Body>
  void take(const Body& body) {
    const auto shares = static_cast<int>(share_.size());
    const int own = omp_get_thread_num();
    for (int s = 0; s < shares; ++s) {
      Share& from = share_[static_cast<std::size_t>((own + s) % shares)];
      for (Eigen::Index b = from.next++; b < from.end; b = from.next++) body(b);
    }
  }

 private:
  // The next block to take and the end. Each share has its own cache line,
  // since every take writes it.
  struct alignas(64) Share {
    std::atomic<Eigen::Index> next{0};
    Eigen::Index end = 0;
  };
  std::vector<Share> share_;
};

double product_work(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                    const Eigen::Ref<const Eigen::MatrixXd>& rhs) {
  return static_cast<double>(lhs.rows()) * static_cast<double>(lhs.cols()) *
         static_cast<double>(rhs.cols());
}

}  // namespace

void for_each_block(Eigen::Index count,
                    bool parallel,
                    const std::function<void(Eigen::Index)>& body) {
  BlockShares shares(count, parallel);
#pragma omp parallel if (parallel)
  shares.take(body);
}

void product_by_rows(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                     const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                     Eigen::MatrixXd& dst) {
  const Eigen::Index rows = lhs.rows();
  dst.resize(rows, rhs.cols());
  const Eigen::Index blocks = block_count(rows, kProductRowBlock);
  const bool parallel = blocks > 1 && parallel_product_work(product_work(lhs, rhs));
  for_each_block(blocks, parallel, [&](Eigen::Index b) {
    const Eigen::Index begin = b * kProductRowBlock;
    const Eigen::Index size = std::min(kProductRowBlock, rows - begin);
    dst.middleRows(begin, size).noalias() = lhs.middleRows(begin, size) * rhs;
  });
}

void product_by_depth(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                      const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                      Eigen::MatrixXd& dst) {
  if (cut_by_columns(lhs.cols(), rhs.cols())) {
    product_by_columns(lhs, rhs, dst);
    return;
  }
  sum_by_depth(lhs.rows(),
               rhs.cols(),
               lhs.cols(),
               product_work(lhs, rhs),
               dst,
               [&](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
                 partial.noalias() = lhs.middleCols(begin, size) * rhs.middleRows(begin, size);
               });
}

void product_by_columns(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                        const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                        Eigen::MatrixXd& dst,
                        const FinishColumns& finish_columns) {
  const Eigen::Index rows = lhs.rows();
  const Eigen::Index depth = lhs.cols();
  const Eigen::Index cols = rhs.cols();
  dst.resize(rows, cols);
  const Eigen::Index blocks = block_count(cols, kProductDepthBlock);
  const bool parallel = blocks > 1 && parallel_product_work(product_work(lhs, rhs));
  for_each_block(blocks, parallel, [&](Eigen::Index c) {
    const Eigen::Index begin = c * kProductDepthBlock;
    const Eigen::Index size = std::min(kProductDepthBlock, cols - begin);
    auto sum = dst.middleCols(begin, size);
    if (depth == 0) sum.setZero();
    // The partial products of these columns, in increasing depth order, as
    // sum_by_depth adds them: the first is the sum's start. The buffer keeps
    // its storage while the shape is the same.
    thread_local Eigen::MatrixXd partial_storage;
    partial_storage.resize(rows, kProductDepthBlock);
    Eigen::Map<Eigen::MatrixXd> partial(partial_storage.data(), rows, size);
    for (Eigen::Index d = 0; d < depth; d += kProductDepthBlock) {
      const Eigen::Index depth_size = std::min(kProductDepthBlock, depth - d);
      const auto rhs_block = rhs.block(d, begin, depth_size, size);
      if (d == 0) {
        sum.noalias() = lhs.middleCols(d, depth_size) * rhs_block;
      } else {
        partial.noalias() = lhs.middleCols(d, depth_size) * rhs_block;
        sum += partial;
      }
    }
    if (finish_columns) finish_columns(begin, size);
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
  BlockShares shares(blocks, parallel);
#pragma omp parallel if (parallel)
  {
    shares.take([&](Eigen::Index b) {
      const Eigen::Index begin = b * kProductDepthBlock;
      const Eigen::Index size = std::min(kProductDepthBlock, depth - begin);
      multiply_block(begin, size, partial(b));
    });
#pragma omp barrier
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
