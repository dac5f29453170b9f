#pragma once

// TODO: describe the step.

#include "model/model_state.h"

void prune_factors(ModelState& state);
