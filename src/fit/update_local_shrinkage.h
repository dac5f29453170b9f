#pragma once

// Local shrinkage update: re-estimates DELTA and then THETA for every loading
// of the kept factors. Reads THETA (the previous iteration's, after pruning),
// PHI (this iteration's) and LAM (the previous iteration's, after pruning);
// writes DELTA and THETA.
//
// DELTA(i,k) = 1 / (THETA(i,k) + PHI(k)) uses the old THETA; THETA(i,k) is
// then the non-negative root of 2 DELTA t^2 + 2 t - LAM^2 = 0 with the new
// DELTA, in the form (sqrt(8 LAM^2 DELTA + 4) - 2) / 4 / DELTA. That form is
// where sparsity comes from: the subtraction cancels to exactly 0 once
// 8 LAM^2 DELTA falls below 3 * 2^-51, the loading update then stores the
// loading as +0.0, and it stays zero from then on. A cancellation-free form
// of the same root would reach 0 only for loadings that are already 0.

#include <Eigen/Dense>

#include "model/model_state.h"

void update_local_shrinkage(ModelState& state);

// The same update for rows i0 .. i0 + rows - 1 of every factor: each element
// reads only its own position and PHI(k), so any grouping of the rows gives
// the same values.
void update_local_shrinkage_rows(ModelState& state, Eigen::Index i0, Eigen::Index rows);
