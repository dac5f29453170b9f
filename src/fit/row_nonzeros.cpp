#include "fit/row_nonzeros.h"

#include <cstdint>
#include <cstring>

#include "fit/vector_clones.h"

namespace {

// Rows looked at together: a run of +0.0 is passed over with one test, and
// late in a fit nearly every run is one.
constexpr Eigen::Index kRun = 8;

inline bool has_negative_zero(const double* x, Eigen::Index size) {
  constexpr std::uint64_t kNegativeZero = std::uint64_t{1} << 63;
  bool found = false;
  for (Eigen::Index r = 0; r < size; ++r) {
    std::uint64_t value;
    std::memcpy(&value, x + r, sizeof value);
    found |= value == kNegativeZero;
  }
  return found;
}

}  // namespace

SPARSEFACTOR_VECTOR_CLONES void find_row_nonzeros(const Eigen::MatrixXd& LAM,
                                                  Eigen::Index i0,
                                                  Eigen::Index rows,
                                                  RowNonzeros& nz) {
  const Eigen::Index K = LAM.cols();
  nz.count.assign(static_cast<std::size_t>(rows), 0);
  nz.column.resize(static_cast<std::size_t>(rows * K));
  nz.value.resize(static_cast<std::size_t>(rows * K));
  nz.column_start.resize(static_cast<std::size_t>(K + 1));
  nz.entry_row.clear();
  nz.entry_column.clear();
  nz.entry_value.clear();
  nz.negative_zero = false;
  const auto look_at = [&nz, K](const double* lam, Eigen::Index k, Eigen::Index r) {
    if (lam[r] != 0.0) {
      const auto slot = static_cast<std::size_t>(r * K + nz.count[r]++);
      nz.column[slot] = static_cast<int>(k);
      nz.value[slot] = lam[r];
      nz.entry_row.push_back(static_cast<int>(r));
      nz.entry_column.push_back(static_cast<int>(k));
      nz.entry_value.push_back(lam[r]);
    }
  };
  // A block at least a quarter full keeps the library products, so listing
  // stops once it is (early in a fit, listing every loading of every block
  // three times an iteration would cost a sixth of the iteration).
  const auto full = [&nz, rows, K] {
    return 4 * static_cast<Eigen::Index>(nz.entry_row.size()) >= rows * K;
  };
  for (Eigen::Index k = 0; k < K; ++k) {
    nz.column_start[static_cast<std::size_t>(k)] = static_cast<int>(nz.entry_row.size());
    const double* lam = LAM.col(k).data() + i0;
    nz.negative_zero |= has_negative_zero(lam, rows);
    if (full()) continue;
    Eigen::Index r0 = 0;
    for (; r0 + kRun <= rows; r0 += kRun) {
      if (all_positive_zero(lam + r0, kRun)) continue;
      for (Eigen::Index r = r0; r < r0 + kRun; ++r) look_at(lam, k, r);
    }
    for (Eigen::Index r = r0; r < rows; ++r) look_at(lam, k, r);
  }
  nz.column_start[static_cast<std::size_t>(K)] = static_cast<int>(nz.entry_row.size());
  nz.nonzeros = static_cast<Eigen::Index>(nz.entry_row.size());
}

void multiply_nonzeros(const RowNonzeros& nz,
                       Eigen::Index rows,
                       const Eigen::MatrixXd& rhs,
                       Eigen::MatrixXd& out) {
  out.topRows(rows).setZero();
  // Column by column of the output, every non-zero loading in the order of
  // the list (k increasing, then the rows): each entry of a column takes its
  // terms in increasing k, and the column and rhs's column stay in cache.
  const int* row = nz.entry_row.data();
  const int* column = nz.entry_column.data();
  const double* value = nz.entry_value.data();
  for (Eigen::Index n = 0; n < rhs.cols(); ++n) {
    double* out_n = out.col(n).data();
    const double* rhs_n = rhs.col(n).data();
    for (Eigen::Index e = 0; e < nz.nonzeros; ++e) {
      out_n[row[e]] += value[e] * rhs_n[column[e]];
    }
  }
}
