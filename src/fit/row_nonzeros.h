#pragma once

// The non-zero loadings of a block of rows of LAM, for the products with LAM
// on the left once most loadings are exactly zero.
//
// Late in a fit nearly all loadings are +0.0 (at 12,625 x 128 with K = 50,
// 97 % of them): a product LAM EXX then costs K multiply-adds per non-zero
// loading instead of K^2 per row, and LAM EX N instead of N K. Such a
// product sums each entry's terms in increasing k on whichever thread takes
// the block, so it gives the same bits for every thread count; it does not
// give the library kernel's bits, whose order and fused multiply-adds are
// its own. A fuller block keeps the library kernel, which is faster there
// (use_row_nonzeros); the choice depends on LAM only, never on the threads.

#include <Eigen/Dense>
#include <cstdint>
#include <cstring>
#include <vector>

struct RowNonzeros {
  // By row: row r's non-zero columns, increasing, are
  // column[row_start[r] .. row_start[r + 1] - 1], and its loadings value[...]
  // likewise.
  std::vector<int> row_start;
  std::vector<int> column;
  std::vector<double> value;
  // The block's non-zeros, all listed when use_row_nonzeros(nz, rows, K);
  // the lists of a fuller block are empty.
  Eigen::Index nonzeros = 0;
  // True when some loading of the block is -0.0.
  bool negative_zero = false;

  int count(Eigen::Index r) const { return row_start[r + 1] - row_start[r]; }
  const int* columns(Eigen::Index r) const { return column.data() + row_start[r]; }
  const double* values(Eigen::Index r) const { return value.data() + row_start[r]; }
};

// True when every value is +0.0 (all bits clear).
inline bool all_positive_zero(const double* x, Eigen::Index size) {
  std::uint64_t bits = 0;
  for (Eigen::Index r = 0; r < size; ++r) {
    std::uint64_t value;
    std::memcpy(&value, x + r, sizeof value);
    bits |= value;
  }
  return bits == 0;
}

// True when every value is a zero of either sign.
inline bool all_zero(const double* x, Eigen::Index size) {
  std::uint64_t bits = 0;
  for (Eigen::Index r = 0; r < size; ++r) {
    std::uint64_t value;
    std::memcpy(&value, x + r, sizeof value);
    bits |= value << 1;  // the sign bit falls off
  }
  return bits == 0;
}

// Fills nz for rows i0 .. i0 + rows - 1 of LAM, keeping its storage from call
// to call; use_row_nonzeros then tells whether the lists are whole.
void find_row_nonzeros(const Eigen::MatrixXd& LAM,
                       Eigen::Index i0,
                       Eigen::Index rows,
                       RowNonzeros& nz);

// True when less than 1 / share of the block's loadings are non-zero (share
// at least 8), so that a product formed from its non-zeros is faster than
// the library's, which does about 16 multiply-adds a cycle: the row-by-row
// products (LAM EXX, the precision, the gain) win below about a quarter
// full, and are used below an eighth, where they win clearly (at a quarter,
// a 2,000 x 200 x 30 fit's early iterations were no faster); the cross sums
// with LAM EX, which go row by row through N samples, below 1 / 16.
inline bool use_row_nonzeros(const RowNonzeros& nz,
                             Eigen::Index rows,
                             Eigen::Index K,
                             Eigen::Index share = 8) {
  return share * nz.nonzeros < rows * K;
}
