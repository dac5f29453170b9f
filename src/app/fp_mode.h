#pragma once

// Denormal results are flushed to zero and denormal operands read as zero for
// the whole run. The fit drives some shrinkage variables towards 1e-300 and
// others towards 1e300; which factors survive then depends on this mode, so
// it must hold on every thread that computes, the OpenMP workers included.

void enable_flush_to_zero();
