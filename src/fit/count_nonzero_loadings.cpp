#include "fit/count_nonzero_loadings.h"

#include "fit/vector_clones.h"

// Both comparisons are made without a branch between them and the count is
// as wide as a double, so that the loop is one vector loop (where the CPU
// has 64-bit vector comparisons). It reads each value once and does almost
// nothing with it: 20,000 x 50 loadings take about 0.2 ms on one core, less
// than waking a team of threads costs on a busy machine, so it stays on the
// calling thread.
SPARSEFACTOR_VECTOR_CLONES long long count_nonzero_values(const double* values, Eigen::Index size) {
  long long count = 0;
  for (Eigen::Index e = 0; e < size; ++e) {
    count += (values[e] < 0.0 ? 1LL : 0LL) + (values[e] > 0.0 ? 1LL : 0LL);
  }
  return count;
}

int count_nonzero_loadings(const Eigen::MatrixXd& LAM) {
  return static_cast<int>(count_nonzero_values(LAM.data(), LAM.size()));
}
