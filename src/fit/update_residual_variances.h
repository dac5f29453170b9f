#pragma once

// Residual variance update: re-estimates each variable's residual variance as
// the mean over samples of its expected squared residual,
//   PSI(i) = ((LAM_i EXX) . LAM_i + ((-2 (LAM EX)_i . Y_i) + Y_i . Y_i)) / N,
// and refreshes PSI_INV for the next iteration's factor posterior. Reads Y,
// LAM (after this iteration's loading update), EX and EXX (this iteration's
// factor moments) and INV_N; writes LAM_EX (its work matrix, LAM EX), PSI and
// PSI_INV.
//
// The division by N is a multiplication by the stored reciprocal INV_N.
// Nothing bounds the variance from below: a variable whose residual is exactly
// zero gets PSI = 0 and PSI_INV = +inf.
//
// Summation order: Y_i . Y_i and (LAM EX)_i . Y_i are explicit sums over the
// samples n = 0, 1, ..., N-1 from 0.0; LAM_i EXX is row i of the library's
// matrix product LAM EXX, and its dot product with LAM_i is an explicit sum
// over k = 0, 1, ..., K-1 from 0.0. None of them depends on the thread count.

#include "model/model_state.h"

void update_residual_variances(ModelState& state);
