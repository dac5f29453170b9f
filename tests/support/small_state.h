#pragma once

// Hand-sized model states for the step tests: the initial state of
// init_model_state for a given data matrix, whose members a test then
// overwrites with values exact in binary.

#include <Eigen/Dense>

#include "model/model_state.h"

// The initial state for data Y (P x N) and K factors, seed 1.
ModelState make_small_state(const Eigen::MatrixXd& Y, int K);
