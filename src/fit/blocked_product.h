#pragma once

// The dense matrix products of the update steps, and the rule that decides
// when a pass of a step is worth spreading over threads.
//
// A product is cut into blocks of fixed size (a constant here, never derived
// from the thread count), each block one single-threaded Eigen product (a
// single-threaded OpenBLAS call when the build uses OpenBLAS), and the
// blocks are handed out by an OpenMP loop to whichever thread is free, so
// that a core slowed by other work takes fewer of them. Every output entry
// is computed by the same operations in the same order whichever thread
// takes its block and whatever the number of threads, so a fit gives the
// same bits on one core and on many. Eigen's own threading is switched off
// at start-up (enable_reproducible_products): its depth blocking follows the
// thread count, which changes the rounding of every large product, and for a
// small output with a long depth it splits the work so badly that many
// threads are far slower than one. The element-wise passes of the steps
// share out their rows or factors in the same way.
//
// Two ways to cut, by the shape of the output:
//  - product_by_rows: blocks of output rows (a tall output: P x K, P x N);
//  - product_by_depth: fixed blocks of the depth, each a partial product,
//    summed in increasing block order (a short output with a long depth:
//    K x P times P x K, K x P times P x N, K x N times N x K; cutting the
//    few hundred output columns of the second would give few blocks, each
//    reading the whole K x P operand). This rounds differently from one
//    product over the whole depth, but the same for every thread count.
//    When lhs is itself formed by a pass over its columns, sum_by_depth
//    below lets the task that multiplies a block form it first, while it is
//    in cache, so that the threads meet once instead of twice.
//  - product_by_columns: the same partial products and sums as
//    product_by_depth, cut into tasks of kProductDepthBlock output columns
//    (a short output with a short depth and many columns: K x P times P x N
//    with many more samples than variables, as single-cell data has). Each
//    task sums its columns' partial products in increasing depth block
//    order in a buffer of its own: cut by depth, such a product had as few
//    tasks as the variables have blocks (4 at 2,000 genes, so 4 of 15
//    threads worked) and summed partial products as large as the output
//    through memory. product_by_depth takes this cut by itself where
//    cut_by_columns says so.
// The library chooses its kernel and depth blocking from the operand sizes,
// so a block may round differently from one whole product, but never
// differently from one thread count to another.
//
// dst is resized (keeping its storage when the shape is unchanged) and must
// not alias either operand.

#include <Eigen/Dense>
#include <functional>

// Work, in multiply-adds, below which a product runs on the calling thread
// (about half a millisecond of one core's work): the threads of a pass meet
// at its end, which takes tens of microseconds on an idle machine but
// averaged 0.7-0.9 ms with 15 threads on a virtual machine shared with other
// work, where one of the cores is often held up by the host. A small fit
// would pay that thousands of times: the example's 500 x 100 fit took 7 s on
// 15 threads with thresholds of 2^17 multiply-adds and 2^14 element
// updates, and 0.5 s with these.
constexpr double kMinParallelProductWork = 4194304.0;

// Element updates below which an element-wise pass or a per-factor loop runs
// on the calling thread, for the same reason.
constexpr double kMinParallelElementWork = 32768.0;

// Output rows per block of product_by_rows, and per task of the passes that
// fuse their own work with such a block: 256 rows of a few P x K matrices
// stay in cache while a step works through them.
constexpr Eigen::Index kProductRowBlock = 256;
// Output columns per task of product_by_depth's sum of its partial products.
constexpr Eigen::Index kProductColumnBlock = 32;
// Depth per partial product of product_by_depth.
constexpr Eigen::Index kProductDepthBlock = 512;

// The number of blocks of `block` that cover `size`, the last one short.
inline Eigen::Index block_count(Eigen::Index size, Eigen::Index block) {
  return (size + block - 1) / block;
}

// True when `work` (multiply-adds or element updates, as a double so that no
// product of dimensions overflows) is worth a team of threads.
inline bool parallel_product_work(double work) { return work >= kMinParallelProductWork; }
inline bool parallel_element_work(double work) { return work >= kMinParallelElementWork; }

// Runs body(b) once for every b in 0 .. count - 1, on the team when
// `parallel`. Each thread first takes the blocks of its own share, a
// contiguous run dealt out the same way in every pass, so that the rows of a
// block are taken by the core that had them in the pass before and are
// still in its cache (with the blocks handed to whichever thread was free,
// taking LAM EXX off in the loading update's pass at 12,625 x 128 x 50 took
// 2.7 ms summed over 15 threads; with fixed shares 0.6 ms, and 0.4 on one
// thread).
// A thread done with its own share takes what is left of the others', so a
// core held up by other work does fewer blocks. Which thread takes a block
// never changes a value.
void for_each_block(Eigen::Index count,
                    bool parallel,
                    const std::function<void(Eigen::Index b)>& body);

void product_by_rows(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                     const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                     Eigen::MatrixXd& dst);

void product_by_depth(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                      const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                      Eigen::MatrixXd& dst);

// True when a product of this depth and output columns is cut by its output
// columns rather than by its depth: when its columns have more blocks of
// kProductDepthBlock than its depth has. Both cuts sum the same partial
// products in the same order; each entry of a partial product is the
// library's for a block of columns instead of for the whole width, which is
// the same value unless the library's kernel for small products takes one of
// the two (OpenBLAS's takes products of up to about a million multiply-adds,
// which a block of 512 columns reaches for K of 4 or more). The cut depends
// on the shape only, never on the threads.
inline bool cut_by_columns(Eigen::Index depth, Eigen::Index cols) {
  return block_count(cols, kProductDepthBlock) > block_count(depth, kProductDepthBlock);
}

// finish_columns(begin, size) is called by the task that formed columns
// begin .. begin + size - 1 of product_by_columns's dst, once they are
// complete, so that a step can use them while they are in cache.
using FinishColumns = std::function<void(Eigen::Index begin, Eigen::Index size)>;

void product_by_columns(const Eigen::Ref<const Eigen::MatrixXd>& lhs,
                        const Eigen::Ref<const Eigen::MatrixXd>& rhs,
                        Eigen::MatrixXd& dst,
                        const FinishColumns& finish_columns = nullptr);

// multiply_block(begin, size, partial) writes the partial product of depth
// begin .. begin + size - 1 into partial (dst's shape).
using PartialProduct =
    std::function<void(Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial)>;

// product_by_depth's blocks and sum for a product that forms its partial
// products itself (from an lhs never held whole, or from the non-zeros of a
// mostly zero one): dst (rows x cols) is the sum, in increasing block order,
// of the partial products multiply_block writes for depth blocks of
// kProductDepthBlock over 0 .. depth - 1; work (multiply-adds) decides the
// threads as for product_by_depth.
void sum_by_depth(Eigen::Index rows,
                  Eigen::Index cols,
                  Eigen::Index depth,
                  double work,
                  Eigen::MatrixXd& dst,
                  const PartialProduct& multiply_block);
