#include "fit/update_loadings.h"

void update_loadings(ModelState& state) { (void)state; }
