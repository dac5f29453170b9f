#include "fit/update_local_shrinkage.h"

void update_local_shrinkage(ModelState& state) { (void)state; }
