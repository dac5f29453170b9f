#pragma once

// Where a file of the run goes: the run record and every result file are
// named through output_path, so the one rule for joining the directory and
// the file name lives here.

#include <string>

// `out`, "/" and `name`, concatenated as they are: a trailing slash in `out`
// gives a doubled slash, which the file system reads as one.
std::string output_path(const std::string& out, const std::string& name);
