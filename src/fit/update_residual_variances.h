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

// The loading update has the block products Y EX_T in hand, and the rows of
// its new loadings in cache, so it keeps the sums of the rows it has solved
// for this step: rows i0 .. i0 + rows - 1 of XY become the cross sums
// (LAM EX)_i . Y_i, summed as LAM_i . (Y EX_T)_i over k in increasing order
// from 0.0, with Y_EX_T_rows holding those rows of Y EX_T (every process's
// samples), and those of Q the q_i = (LAM_i EXX) . LAM_i, formed as this
// step forms them. The cross sums take K multiply-adds a row instead of the
// N of each non-zero loading, and are the same sums up to rounding.
void keep_residual_sums_rows(ModelState& state,
                             const Eigen::MatrixXd& Y_EX_T_rows,
                             Eigen::Index i0,
                             Eigen::Index rows);

// This step from the sums in XY and Q, which the loading update of the same
// iteration left there: the fitting loop's form. LAM, EX and EXX must be
// those the sums were formed from.
void update_residual_variances_from_kept_sums(ModelState& state);
