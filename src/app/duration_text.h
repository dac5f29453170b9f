#pragma once

// Durations as a person reads them on the progress line and in the summary:
// tenths of a second below a minute ("4.2 s"), whole seconds above
// ("3 min 07 s", "2 h 05 min 09 s"). A run of hours is read at a glance,
// and a run of seconds still shows that it took some time.

#include <string>

// A negative, infinite or not-a-number duration (a clock that went
// backwards, a figure never measured) reads as "0.0 s".
std::string format_duration(double seconds);
