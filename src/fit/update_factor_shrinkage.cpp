#include "fit/update_factor_shrinkage.h"

void update_factor_shrinkage(ModelState& state) { (void)state; }
