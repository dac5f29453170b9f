#pragma once

// The seed of a run without --seed: wall-clock seconds times the process id,
// formed in 64-bit two's-complement arithmetic (wrapping) and handed over as
// unsigned. The only place that reads the clock and the process id.

#include <cstdint>

std::uint64_t make_run_seed();
