#include "fit/count_nonzero_loadings.h"

#include "fit/vector_clones.h"

namespace {

// Loadings below which a count stays on the calling thread. A count does
// almost nothing with each value (2^18 of them take about 50 microseconds on
// one core), but on many cores the loadings sit in the caches of the threads
// that last wrote them: at 20,000 x 50 with 15 threads a count on one thread
// took 0.4 ms, and 0.1 ms shared out by factors.
constexpr double kMinParallelCount = 262144.0;

bool count_on_threads(const Eigen::MatrixXd& LAM) {
  return LAM.cols() > 1 && static_cast<double>(LAM.size()) >= kMinParallelCount;
}

// Both comparisons are made without a branch between them and the count is
// as wide as a double, so that the loop is one vector loop (where the CPU
// has 64-bit vector comparisons).
SPARSEFACTOR_VECTOR_CLONES long long count_nonzero_values(const double* values, Eigen::Index size) {
  long long count = 0;
  for (Eigen::Index e = 0; e < size; ++e) {
    count += (values[e] < 0.0 ? 1LL : 0LL) + (values[e] > 0.0 ? 1LL : 0LL);
  }
  return count;
}

}  // namespace

// Whole counts add up exactly in any order, so the columns can be counted on
// any threads.
int count_nonzero_loadings(const Eigen::MatrixXd& LAM) {
  const Eigen::Index K = LAM.cols();
  long long count = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : count) if (count_on_threads(LAM))
  for (Eigen::Index k = 0; k < K; ++k) {
    count += count_nonzero_values(LAM.col(k).data(), LAM.rows());
  }
  return static_cast<int>(count);
}

void count_nonzero_by_column(const Eigen::MatrixXd& LAM, Eigen::VectorXd& counts) {
  const Eigen::Index K = LAM.cols();
  counts.resize(K);
#pragma omp parallel for schedule(dynamic) if (count_on_threads(LAM))
  for (Eigen::Index k = 0; k < K; ++k) {
    counts(k) = static_cast<double>(count_nonzero_values(LAM.col(k).data(), LAM.rows()));
  }
}
