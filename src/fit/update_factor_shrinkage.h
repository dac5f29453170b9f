#pragma once

// Factor-level shrinkage update, the second step of every iteration: the
// global scalar ETA, then TAU(k) for every factor, then PHI(k) for every
// factor, each sub-step reading what the one before it just wrote.
//
//   ETA    = (0.5 K - 0.5) / (sum of TAU + GAMMA)    mode of a gamma
//   TAU(k) = 1 / (ETA + PHI(k))                      mean of a gamma
//   PHI(k) = (sqrt(a b + d^2) + d) / a               mode of a generalized
//                                                    inverse Gaussian, with
//   a = 2 (TAU(k) + Z(0,k) sum_i DELTA(i,k))
//   b = Z(1,k) sum_i LAM(i,k)^2
//   d = P (0.5 Z(0,k) - 0.5 Z(1,k)) - 0.5
//
// The sums of TAU, DELTA and LAM run in increasing index. When b is 0 (the
// factor's loadings are all zero, or its indicator gives the shared-variance
// component weight 0) and d <= 0, the numerator cancels to exactly +0.0:
// PHI(k) = 0 is what makes prune_factors drop the factor.
//
// When b > 0 or d > 0 the root is positive, but the double range can lose
// it: it underflows to 0, or a overflows to +inf and the quotient is NaN.
// Such a PHI(k) is held at kPhiFloor instead, so the factor and its loadings
// stay; at that floor DELTA = 1 / PHI is about 4.5e307, still finite, and the
// next update lands on the floor again. With state.prune_underflow the
// value is stored as computed, and prune_factors removes the factor.
//
// Reads GAMMA (left by the previous iteration's tail), the previous TAU and
// PHI, Z, DELTA and LAM, all with the K of the start of the iteration;
// writes ETA, TAU and PHI. With K = 0 only ETA changes, to -0.5 / GAMMA.
// While state.column_sums_current, the two sums over i are those the
// indicator update left (DELTA_SUM, LAM_SQUARE_SUM), summed in the same
// order, and LAM and DELTA are not read.

#include "model/model_state.h"

void update_factor_shrinkage(ModelState& state);
