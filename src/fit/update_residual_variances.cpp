#include "fit/update_residual_variances.h"

void update_residual_variances(ModelState& state) { (void)state; }
