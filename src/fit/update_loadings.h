#pragma once

// Loading update: re-estimates LAM one factor column at a time, in increasing
// k, each column seeing the new values of the columns before it. Reads Y,
// EX_T and EXX (this iteration's factor moments), THETA and PHI (this
// iteration's shrinkage), Z and PSI (the previous iteration's) and LAM on
// entry; writes LAM. Its work matrix RESID_EX (P x K) is held block by block
// by the threads that work on the blocks; only with the samples split over
// processes, whose shares of Y EX_T must be added up first, is it held whole
// in the state member (resized to P x K and refilled every call; nothing in
// it is read by any other step), and otherwise that member is left empty.
//
// RESID_EX starts as Y EX_T - LAM EXX. Before column k is solved its own
// contribution LAM(:,k) EXX(k,:) is added back, and after it is solved the new
// contribution is removed, so column k of RESID_EX is the data's cross-moment
// with factor k minus what the other factors explain. Each loading is the mode
// of a normal whose prior precision is the Z-weighted mixture of the local
// precision 1/THETA and the factor precision 1/PHI; a component whose weight
// is exactly zero (or NaN) is left out rather than multiplied by zero, so a
// zero THETA or PHI in a column that does not use it never gives 0/0.
//
// Wherever THETA is exactly zero (or NaN) the loading is then stored as +0.0:
// this is the only place loadings become zero, and the local shrinkage update
// keeps THETA zero for them in every later iteration.

#include "model/model_state.h"

void update_loadings(ModelState& state);

// The local shrinkage update, this one and the residual update, in one pass
// over the threads, as the fitting loop runs them: each block of rows takes
// its local shrinkage first, while its rows of LAM, THETA and DELTA are in
// cache, and once its loadings are solved it updates its variances
// (update_residual_variances_rows) from the rows of Y EX_T and the new
// loadings it holds. The elements of the local shrinkage and the variables
// of the residual update are independent, and the indicator update, which
// the loop runs between these steps and the residual update, reads nothing
// the residual update writes nor writes anything it reads; so the values
// are those of the steps in turn, up to the residual update's cross sums,
// which sum the same terms in another order.
void update_local_shrinkage_loadings_and_residual_variances(ModelState& state);
