#pragma once

// TODO: describe the step.

#include "model/model_state.h"

void update_indicators(ModelState& state);
