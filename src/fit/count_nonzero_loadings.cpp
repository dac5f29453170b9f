#include "fit/count_nonzero_loadings.h"

#include "fit/blocked_product.h"

int count_nonzero_loadings(const Eigen::MatrixXd& LAM) {
  // The loop runs every iteration over all P x K loadings; an integer sum
  // comes out the same in any order, so threads may share it.
  int count = 0;
  const double* values = LAM.data();
  const Eigen::Index size = LAM.size();
  const bool parallel = parallel_element_work(static_cast<double>(size));
#pragma omp parallel for reduction(+ : count) if (parallel)
  for (Eigen::Index e = 0; e < size; ++e) {
    count += (values[e] < 0.0 || values[e] > 0.0) ? 1 : 0;
  }
  return count;
}
