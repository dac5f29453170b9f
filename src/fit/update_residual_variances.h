#pragma once

// TODO: describe the step.

#include "model/model_state.h"

void update_residual_variances(ModelState& state);
