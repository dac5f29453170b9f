#pragma once

// Residual variance update: re-estimates each variable's residual variance as
// the mean over samples of its expected squared residual,
//   PSI(i) = ((LAM_i EXX) . LAM_i + ((-2 (LAM EX)_i . Y_i) + Y_i . Y_i)) / N,
// and refreshes PSI_INV for the next iteration's factor posterior. Reads Y,
// LAM (after this iteration's loading update), EX and EXX (this iteration's
// factor moments) and INV_N; writes PSI and PSI_INV. LAM EX is formed a block
// of rows at a time and never held whole.
//
// The division by N is a multiplication by the stored reciprocal INV_N.
// Nothing bounds the variance from below: a variable whose residual is exactly
// zero gets PSI = 0 and PSI_INV = +inf.
//
// Summation order: Y_i . Y_i and (LAM EX)_i . Y_i are explicit sums over the
// samples n = 0, 1, ..., N-1 from 0.0; LAM_i EXX is row i of the library's
// matrix product LAM EXX, and its dot product with LAM_i is an explicit sum
// over k = 0, 1, ..., K-1 from 0.0. None of them depends on the thread count.
// Late in a fit, a block of rows with few non-zero loadings forms them from
// the non-zeros instead (row_nonzeros.h), in increasing k.

#include <Eigen/Dense>

#include "model/model_state.h"

void update_residual_variances(ModelState& state);

// This step for rows i0 .. i0 + rows - 1, as the fitting loop runs it: the
// loading update, once it has solved the rows, has their new loadings in
// cache and their rows of Y EX_T (every process's samples) in Y_EX_T_rows,
// so it updates their variances at once. The cross sums (LAM EX)_i . Y_i are
// summed as LAM_i . (Y EX_T)_i over k in increasing order from 0.0 (K
// multiply-adds a row instead of the N of each non-zero loading; the same
// sums up to rounding), q_i is formed as above, and yy holds Y_i . Y_i of
// every process's samples for all P variables. Each row reads and writes
// only its own values.
void update_residual_variances_rows(ModelState& state,
                                    const Eigen::MatrixXd& Y_EX_T_rows,
                                    const double* yy,
                                    Eigen::Index i0,
                                    Eigen::Index rows);
