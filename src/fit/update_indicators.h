#pragma once

// Indicator update: scores each factor's loading column under the two priors,
// turns the scores into the indicator probabilities Z and re-estimates the log
// mixing weights LOGV. Reads LAM (after this iteration's loading update),
// THETA, DELTA and PHI (this iteration's) and LOGV (the previous
// iteration's); writes LOGZ, Z and LOGV, and, from the columns it reads,
// FACTOR_NONZERO, DELTA_SUM and LAM_SQUARE_SUM (setting
// state.column_sums_current).
//
// Component 0 scores every loading under its own variance THETA(i,k), with
// THETA ~ Gamma(1/2, rate DELTA) and DELTA ~ Gamma(1/2, rate PHI);
// component 1 scores the whole column under the one variance PHI(k). All
// columns are scored against the old LOGV before any Z is formed, and every Z
// before LOGV changes.
//
// A zero THETA scores +inf under component 0, so a column holding a zero
// loading gets Z = (1, 0) exactly; very unequal finite scores saturate Z to
// exact 0 and 1 as well. Those exact zeros select the one-component forms of
// the next loading update, so Z(1,k) is 1 - Z(0,k) rather than a second
// logistic.

#include "model/model_state.h"

void update_indicators(ModelState& state);
