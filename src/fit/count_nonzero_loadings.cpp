#include "fit/count_nonzero_loadings.h"

int count_nonzero_loadings(const Eigen::MatrixXd& LAM) {
  int count = 0;
  const double* values = LAM.data();
  const Eigen::Index size = LAM.size();
  for (Eigen::Index e = 0; e < size; ++e) {
    count += (values[e] < 0.0 || values[e] > 0.0) ? 1 : 0;
  }
  return count;
}
