#pragma once

// Factor posterior update, the first step of every iteration: the posterior
// moments of the latent factors of all N samples given the loadings and the
// residual precisions left by the previous iteration. Every sample shares the
// loadings and the residual variances, so one K x K covariance serves them
// all:
//
//   LAM_T_PSI_INV = LAM^T diag(PSI_INV)                          (K x P)
//   SIGMA_X       = (LAM_T_PSI_INV LAM + I_K)^-1                 (K x K)
//   EX            = (SIGMA_X LAM_T_PSI_INV) Y                    (K x N)
//   EXX           = SIGMA_X N + EX EX^T                          (K x K)
//   EX_T          = EX^T                                         (N x K)
//
// I_K is the precision of the standard normal prior on each sample's factor
// vector. SIGMA_X comes from an LU factorisation with partial pivoting and is
// not symmetrised. EX is always grouped as the K x P product
// SIGMA_X LAM_T_PSI_INV times Y, never as SIGMA_X times LAM_T_PSI_INV Y: the
// two groupings round differently, so the grouping is part of the result.
//
// Reads LAM, PSI_INV, Y, I_K, K and the sample count as a double; writes
// LAM_T_PSI_INV, SIGMA_X, EX, EXX and EX_T, which keep their storage from one
// iteration to the next while K is unchanged. Nothing is checked: a zero
// residual variance (an infinite precision) propagates as infinities and
// NaNs through all five results.

#include "model/model_state.h"

void update_factor_posterior(ModelState& state);
