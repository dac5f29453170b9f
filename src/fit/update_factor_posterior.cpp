#include "fit/update_factor_posterior.h"

void update_factor_posterior(ModelState& state) { (void)state; }
