#pragma once

// The non-zero loadings of a block of rows of LAM, row by row, for the
// products with LAM on the left once most loadings are exactly zero.
//
// Late in a fit nearly all loadings are +0.0 (at 12,625 x 128 with K = 50,
// 97 % of them): a product LAM EXX then costs K multiply-adds per non-zero
// loading instead of K^2 per row. Such a product sums each row's terms in
// increasing k, the order of the loop below, on whichever thread takes the
// block, so it gives the same bits for every thread count; it does not give
// the library kernel's bits, whose order and fused multiply-adds are its
// own. A block at least a quarter full keeps the library kernel, which is
// faster there; the choice depends on LAM only, never on the threads.

#include <Eigen/Dense>
#include <cmath>
#include <vector>

struct RowNonzeros {
  // Row r's non-zero columns, increasing, are column[r * K .. r * K + count[r] - 1].
  std::vector<int> count;
  std::vector<int> column;
  Eigen::Index nonzeros = 0;
  // True when some loading of the block is -0.0.
  bool negative_zero = false;
};

// Fills nz for rows i0 .. i0 + rows - 1 of LAM, keeping its storage from call
// to call.
inline void find_row_nonzeros(const Eigen::MatrixXd& LAM,
                              Eigen::Index i0,
                              Eigen::Index rows,
                              RowNonzeros& nz) {
  const Eigen::Index K = LAM.cols();
  nz.count.assign(static_cast<std::size_t>(rows), 0);
  nz.column.resize(static_cast<std::size_t>(rows * K));
  nz.nonzeros = 0;
  nz.negative_zero = false;
  for (Eigen::Index k = 0; k < K; ++k) {
    const double* lam = LAM.col(k).data() + i0;
    for (Eigen::Index r = 0; r < rows; ++r) {
      if (lam[r] != 0.0) {
        nz.column[static_cast<std::size_t>(r * K + nz.count[r]++)] = static_cast<int>(k);
        ++nz.nonzeros;
      } else if (std::signbit(lam[r])) {
        nz.negative_zero = true;
      }
    }
  }
}

// True when the block is sparse enough for the row-by-row products.
inline bool use_row_nonzeros(const RowNonzeros& nz, Eigen::Index rows, Eigen::Index K) {
  return 4 * nz.nonzeros < rows * K;
}
