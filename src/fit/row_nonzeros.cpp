#include "fit/row_nonzeros.h"

#include <cstdint>
#include <cstring>

#include "fit/vector_clones.h"

namespace {

// Rows looked at together: a run of +0.0 is passed over with one test, and
// late in a fit nearly every run is one.
constexpr Eigen::Index kRun = 8;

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

  // Calls visit(k, r, LAM(i0 + r, k)) for every non-zero, column by column,
  // rows increasing; each row's columns therefore come in increasing k.
  const auto for_each_nonzero = [&LAM, i0, rows, K](const auto& visit) {
    for (Eigen::Index k = 0; k < K; ++k) {
      const double* lam = LAM.col(k).data() + i0;
      Eigen::Index r0 = 0;
      for (; r0 + kRun <= rows; r0 += kRun) {
        if (all_positive_zero(lam + r0, kRun)) continue;
        for (Eigen::Index r = r0; r < r0 + kRun; ++r) {
          if (lam[r] != 0.0) visit(k, r, lam[r]);
        }
      }
      for (Eigen::Index r = r0; r < rows; ++r) {
        if (lam[r] != 0.0) visit(k, r, lam[r]);
      }
    }
  };
  for_each_nonzero([&nz](Eigen::Index, Eigen::Index r, double) { ++nz.row_start[r + 1]; });
  for (Eigen::Index r = 0; r < rows; ++r) nz.row_start[r + 1] += nz.row_start[r];
  nz.column.resize(static_cast<std::size_t>(nonzeros));
  nz.value.resize(static_cast<std::size_t>(nonzeros));
  thread_local std::vector<int> next;
  next.assign(nz.row_start.begin(), nz.row_start.end() - 1);
  for_each_nonzero([&nz](Eigen::Index k, Eigen::Index r, double lam) {
    const auto slot = static_cast<std::size_t>(next[r]++);
    nz.column[slot] = static_cast<int>(k);
    nz.value[slot] = lam;
  });
}
