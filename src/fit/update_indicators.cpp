#include "fit/update_indicators.h"

void update_indicators(ModelState& state) { (void)state; }
