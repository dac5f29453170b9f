/*
 * Fills a caller-sized vector with reciprocals; PSI_INV is never resized here.
 */
#include "model/inv_psi.h"

void inv_psi(const Eigen::VectorXd& PSI, Eigen::VectorXd& PSI_INV, int p) {
  for (int i = 0; i < p; ++i) {
    PSI_INV(i) = 1.0 / PSI(i);
  }
}
