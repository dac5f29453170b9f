#include "fit/prune_factors.h"

void prune_factors(ModelState& state) { (void)state; }
