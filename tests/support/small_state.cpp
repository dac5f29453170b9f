/*
 * Gives step tests a starting state under a fixed seed.
 */
#include "support/small_state.h"

ModelState make_small_state(const Eigen::MatrixXd& Y, int K) { return init_model_state(Y, K, 1); }
