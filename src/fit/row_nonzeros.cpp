#include "fit/row_nonzeros.h"

#include <cstdint>
#include <cstring>

#include "fit/vector_clones.h"

namespace {

// Rows looked at together: a run of +0.0 is passed over with one test, and
// late in a fit nearly every run is one.
constexpr Eigen::Index kRun = 32;

// The non-zeros among x[0 .. size - 1], and whether one of them is -0.0:
// one vector pass (the counts are kept as integers so that it vectorises).
SPARSEFACTOR_VECTOR_CLONES Eigen::Index count_nonzeros(const double* x,
                                                       Eigen::Index size,
                                                       bool& negative_zero) {
  constexpr std::uint64_t kNegativeZero = std::uint64_t{1} << 63;
  std::uint64_t count = 0;
  std::uint64_t negative = 0;
  for (Eigen::Index r = 0; r < size; ++r) {
    std::uint64_t value;
    std::memcpy(&value, x + r, sizeof value);
    count += (value << 1) != 0;
    negative |= value == kNegativeZero;
  }
  negative_zero |= negative != 0;
  return static_cast<Eigen::Index>(count);
}

}  // namespace

SPARSEFACTOR_VECTOR_CLONES void find_row_nonzeros(const Eigen::MatrixXd& LAM,
                                                  Eigen::Index i0,
                                                  Eigen::Index rows,
                                                  RowNonzeros& nz) {
  const Eigen::Index K = LAM.cols();
  nz.row_start.assign(static_cast<std::size_t>(rows + 1), 0);
  nz.column.clear();
  nz.value.clear();
  nz.negative_zero = false;
  // A block too full for the products from its non-zeros is counted, not
  // listed (early in a fit, listing every loading of every block three times
  // an iteration costs a sixth of the iteration).
  Eigen::Index nonzeros = 0;
  for (Eigen::Index k = 0; k < K; ++k) {
    nonzeros += count_nonzeros(LAM.col(k).data() + i0, rows, nz.negative_zero);
  }
  nz.nonzeros = nonzeros;
  if (!use_row_nonzeros(nz, rows, K)) return;

  // One pass over the loadings gathers the non-zeros column by column, rows
  // increasing, so each row's come in increasing k; a second, over the
  // non-zeros alone, sorts them by row, keeping that order.
  thread_local std::vector<int> found_row;
  thread_local std::vector<int> found_column;
  thread_local std::vector<double> found_value;
  // Room for one value past the last non-zero.
  found_row.resize(static_cast<std::size_t>(nonzeros) + 1);
  found_column.resize(static_cast<std::size_t>(nonzeros) + 1);
  found_value.resize(static_cast<std::size_t>(nonzeros) + 1);
  std::size_t found = 0;
  const auto look_at =
      [&](Eigen::Index k, const double* lam, Eigen::Index r_begin, Eigen::Index r_end) {
        // Written whether or not it is a non-zero, and kept only if it is: a
        // branch on each value would be mispredicted about as often as taken.
        for (Eigen::Index r = r_begin; r < r_end; ++r) {
          found_row[found] = static_cast<int>(r);
          found_column[found] = static_cast<int>(k);
          found_value[found] = lam[r];
          found += lam[r] != 0.0;
        }
      };
  for (Eigen::Index k = 0; k < K; ++k) {
    const double* lam = LAM.col(k).data() + i0;
    Eigen::Index r0 = 0;
    for (; r0 + kRun <= rows; r0 += kRun) {
      if (!all_positive_zero(lam + r0, kRun)) look_at(k, lam, r0, r0 + kRun);
    }
    look_at(k, lam, r0, rows);
  }

  for (std::size_t f = 0; f < found; ++f) ++nz.row_start[found_row[f] + 1];
  for (Eigen::Index r = 0; r < rows; ++r) nz.row_start[r + 1] += nz.row_start[r];
  nz.column.resize(found);
  nz.value.resize(found);
  thread_local std::vector<int> next;
  next.assign(nz.row_start.begin(), nz.row_start.end() - 1);
  for (std::size_t f = 0; f < found; ++f) {
    const auto slot = static_cast<std::size_t>(next[found_row[f]]++);
    nz.column[slot] = found_column[f];
    nz.value[slot] = found_value[f];
  }
}
