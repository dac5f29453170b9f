#pragma once

// Factor pruning, the third step of every iteration and the only place K
// changes. A factor is dropped when none of its loadings compares less than
// or greater than zero (a zero of either sign and a NaN do not count), or when
// its PHI is not non-zero (exactly zero, or NaN). The survivors keep their
// values and their relative order: every per-factor member is rebuilt with
// position j holding old factor KEPT_INDEX(j), I_K becomes the identity of
// the new size, EX_T the transpose of the new EX, and K the number kept.
// When every factor survives, no member is rebuilt and all keep their
// storage.
//
// Reads LAM (the previous iteration's loadings; while
// state.column_sums_current, the counts the indicator update left in
// FACTOR_NONZERO instead) and PHI (this iteration's);
// writes FACTOR_NONZERO (each factor's count of non-zero loadings) and
// KEPT_INDEX (the old indices of the kept factors, ascending, as doubles)
// and, when a factor goes, K and LAM, THETA, DELTA, PHI, TAU, Z, LOGZ, EX,
// EX_T, EXX, SIGMA_X, LAM_T_PSI_INV, I_K, FACTOR_NONZERO, DELTA_SUM,
// LAM_SQUARE_SUM and KEPT_INDEX.
// RESID_EX is left alone: the loading update resizes or empties it
// before each use. Once K is 0 it stays 0, and later calls change nothing.

#include "model/model_state.h"

void prune_factors(ModelState& state);
