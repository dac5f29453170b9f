#include "fit/blocked_product.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

Eigen::MatrixXd random_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  Eigen::MatrixXd m(rows, cols);
  for (Eigen::Index c = 0; c < cols; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) m(r, c) = normal(rng);
  }
  return m;
}

// Small integers: every product and partial sum is exact, so any order of
// summation gives the same value.
Eigen::MatrixXd integer_matrix(Eigen::Index rows, Eigen::Index cols, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_int_distribution<int> value(-8, 8);
  Eigen::MatrixXd m(rows, cols);
  for (Eigen::Index c = 0; c < cols; ++c) {
    for (Eigen::Index r = 0; r < rows; ++r) m(r, c) = value(rng);
  }
  return m;
}

bool same_bits(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (Eigen::Index c = 0; c < a.cols(); ++c) {
    for (Eigen::Index r = 0; r < a.rows(); ++r) {
      if (std::memcmp(&a(r, c), &b(r, c), sizeof(double)) != 0) return false;
    }
  }
  return true;
}

using Factor = Eigen::Ref<const Eigen::MatrixXd>;
using Product = void (*)(const Factor&, const Factor&, Eigen::MatrixXd&);

void formed_by_depth(const Factor& lhs, const Factor& rhs, Eigen::MatrixXd& dst) {
  product_by_depth(lhs, rhs, dst);
}

struct ProductCase {
  const char* name;
  Product product;
  Eigen::Index rows, depth, cols;
  bool split_over_threads;
};

// The fit's shapes, with row, column and depth counts that leave a short
// last block; all but the last are large enough to be split over threads.
const ProductCase kCases[] = {
    {"Y EX_T by rows", product_by_rows, 3000, 120, 12, true},
    {"LAM EX by rows", product_by_rows, 3000, 12, 120, true},
    {"LAM EXX by rows", product_by_rows, 3000, 40, 40, true},
    {"gain Y by depth", formed_by_depth, 12, 2500, 150, true},
    {"LAM_T_PSI_INV LAM by depth", formed_by_depth, 40, 2700, 40, true},
    // Thousands of samples, as in the largest fits, and more blocks of
    // samples than of genes, as in single-cell data: cut by columns.
    {"gain Y by depth, many samples", formed_by_depth, 12, 3500, 3000, true},
    {"gain Y by columns", formed_by_depth, 12, 700, 3000, true},
    // Under 512 samples: one product.
    {"EX EX_T by depth", formed_by_depth, 12, 70, 12, false},
};

class BlockedProduct : public ::testing::Test {
 protected:
  void SetUp() override {
    Eigen::setNbThreads(1);
    saved_threads_ = omp_get_max_threads();
  }
  void TearDown() override { omp_set_num_threads(saved_threads_); }

 private:
  int saved_threads_ = 1;
};

TEST_F(BlockedProduct, ResultDoesNotDependOnTheThreadCount) {
  for (const ProductCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A case that stays on one thread would pass whatever the blocks do.
    const double work =
        static_cast<double>(c.rows) * static_cast<double>(c.depth) * static_cast<double>(c.cols);
    EXPECT_EQ(parallel_product_work(work), c.split_over_threads);
    const Eigen::MatrixXd lhs = random_matrix(c.rows, c.depth, 1);
    const Eigen::MatrixXd rhs = random_matrix(c.depth, c.cols, 2);
    omp_set_num_threads(1);
    Eigen::MatrixXd one;
    c.product(lhs, rhs, one);
    for (int threads : {2, 3, 7}) {
      SCOPED_TRACE(threads);
      omp_set_num_threads(threads);
      Eigen::MatrixXd many;
      c.product(lhs, rhs, many);
      EXPECT_TRUE(same_bits(one, many));
    }
  }
}

TEST_F(BlockedProduct, EachBlockRunsOnceWhateverTheTeam) {
  // Shares of 0, 1 and several blocks, a team larger than the blocks, and
  // teams of one thread although OpenMP would start more (nested in another
  // region), whose shares nobody owns.
  for (const Eigen::Index count : {Eigen::Index{0}, Eigen::Index{1}, Eigen::Index{10}}) {
    for (const int threads : {1, 3, 16}) {
      SCOPED_TRACE(testing::Message() << count << " blocks, " << threads << " threads");
      omp_set_num_threads(threads);
      std::vector<int> runs(static_cast<std::size_t>(count), 0);
      for_each_block(count, true, [&runs](Eigen::Index b) {
#pragma omp atomic
        ++runs[static_cast<std::size_t>(b)];
      });
      EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), count);

      std::vector<int> nested_runs(static_cast<std::size_t>(2 * count), 0);
#pragma omp parallel num_threads(2)
      {
        const Eigen::Index outer = omp_get_thread_num();
        for_each_block(count, true, [&nested_runs, outer, count](Eigen::Index b) {
#pragma omp atomic
          ++nested_runs[static_cast<std::size_t>(outer * count + b)];
        });
      }
      EXPECT_EQ(std::count(nested_runs.begin(), nested_runs.end(), 1), 2 * count);
    }
  }
}

TEST_F(BlockedProduct, BlocksAddUpToTheWholeProduct) {
  // A block of output rows or columns may round differently from one whole
  // product (the BLAS picks its kernel and blocking by shape), and the depth
  // split sums partial products: compared on exact values, where any order
  // of summation gives the same bits, a misplaced, missing or doubled block
  // still shows.
  for (const ProductCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const Eigen::MatrixXd lhs = integer_matrix(c.rows, c.depth, 3);
    const Eigen::MatrixXd rhs = integer_matrix(c.depth, c.cols, 4);
    omp_set_num_threads(3);
    Eigen::MatrixXd blocked;
    c.product(lhs, rhs, blocked);
    const Eigen::MatrixXd whole = lhs * rhs;
    EXPECT_TRUE(same_bits(blocked, whole));
  }
}

TEST_F(BlockedProduct, DepthBlocksFormedByTheirTasksGiveTheSameBits) {
  // lhs starts as NaN and each task forms its own columns: every column must
  // be formed exactly once, before any product reads it.
  const Eigen::MatrixXd source = random_matrix(12, 2500, 5);
  const Eigen::MatrixXd rhs = random_matrix(2500, 12, 6);
  omp_set_num_threads(3);
  Eigen::MatrixXd formed_first;
  product_by_depth(source, rhs, formed_first);
  Eigen::MatrixXd lhs = Eigen::MatrixXd::Constant(12, 2500, std::nan(""));
  std::vector<int> times_formed(2500, 0);
  Eigen::MatrixXd formed_by_tasks;
  sum_by_depth(12,
               12,
               2500,
               12.0 * 2500.0 * 12.0,
               formed_by_tasks,
               [&](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
                 lhs.middleCols(begin, size) = source.middleCols(begin, size);
                 for (Eigen::Index i = begin; i < begin + size; ++i) ++times_formed[i];
                 partial.noalias() = lhs.middleCols(begin, size) * rhs.middleRows(begin, size);
               });
  EXPECT_TRUE(same_bits(formed_by_tasks, formed_first));
  EXPECT_EQ(std::count(times_formed.begin(), times_formed.end(), 1), 2500);
}

TEST_F(BlockedProduct, CutByColumnsGivesTheBitsOfTheCutByDepth) {
  // Both cuts sum the same partial products in the same order, so where the
  // library rounds a block of columns as it rounds the whole width (every
  // block here is far above the size of its kernel for small products) the
  // two give the same bits: single-cell and bulk shapes then differ only in
  // how the work is shared out.
  ASSERT_TRUE(cut_by_columns(1024, 1300));
  const Eigen::MatrixXd lhs = random_matrix(12, 1024, 7);
  const Eigen::MatrixXd rhs = random_matrix(1024, 1300, 8);
  omp_set_num_threads(3);
  Eigen::MatrixXd by_depth;
  sum_by_depth(12,
               1300,
               1024,
               12.0 * 1024.0 * 1300.0,
               by_depth,
               [&](Eigen::Index begin, Eigen::Index size, Eigen::Map<Eigen::MatrixXd> partial) {
                 partial.noalias() = lhs.middleCols(begin, size) * rhs.middleRows(begin, size);
               });
  Eigen::MatrixXd by_columns;
  product_by_columns(lhs, rhs, by_columns);
  EXPECT_TRUE(same_bits(by_columns, by_depth));
}

TEST_F(BlockedProduct, EachBlockOfColumnsIsFinishedOnceAndComplete) {
  // finish_columns must see its columns complete (every depth block added)
  // and every column exactly once.
  const Eigen::MatrixXd lhs = integer_matrix(6, 1100, 9);
  const Eigen::MatrixXd rhs = integer_matrix(1100, 1300, 10);
  const Eigen::MatrixXd whole = lhs * rhs;
  omp_set_num_threads(3);
  Eigen::MatrixXd dst;
  std::vector<int> times_finished(1300, 0);
  std::vector<char> complete(1300, 0);
  product_by_columns(lhs, rhs, dst, [&](Eigen::Index begin, Eigen::Index size) {
    for (Eigen::Index j = begin; j < begin + size; ++j) {
      ++times_finished[j];
      complete[j] = dst.col(j) == whole.col(j);
    }
  });
  EXPECT_EQ(std::count(times_finished.begin(), times_finished.end(), 1), 1300);
  EXPECT_EQ(std::count(complete.begin(), complete.end(), 1), 1300);
}

TEST_F(BlockedProduct, EmptyOperandsGiveEmptyOrZeroResults) {
  // No factors left: K = 0 gives empty results, and an empty depth a zero
  // matrix of the output's shape.
  for (Product product : {product_by_rows, formed_by_depth}) {
    Eigen::MatrixXd dst(3, 3);
    product(Eigen::MatrixXd(40, 0), Eigen::MatrixXd(0, 0), dst);
    EXPECT_EQ(dst.rows(), 40);
    EXPECT_EQ(dst.cols(), 0);
    product(Eigen::MatrixXd(0, 40), Eigen::MatrixXd(40, 5), dst);
    EXPECT_EQ(dst.rows(), 0);
    EXPECT_EQ(dst.cols(), 5);
    product(Eigen::MatrixXd(2, 0), Eigen::MatrixXd(0, 3), dst);
    EXPECT_TRUE(same_bits(dst, Eigen::MatrixXd::Zero(2, 3)));
  }
}

}  // namespace
