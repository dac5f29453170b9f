#pragma once

// The two result files the picture is drawn from, read from a result
// directory and checked against each other:
//   "LAM"  line k holds the loadings of factor k on the P variables (K x P)
//   "Z"    line j holds the weight of prior component j for each factor (2 x K)
// Factor k is line k of "LAM" and column k of "Z"; factors are numbered from
// 0 in that order everywhere in this program's output.

#include <string>

#include "plot/result_matrix.h"

struct PlotInputs {
  ResultMatrix LAM;  // K x P, as in the file
  ResultMatrix Z;    // 2 x K, as in the file
};

// Throws PlotError for a missing directory, an unreadable or malformed file,
// a fit without factors (nothing to draw) and a "Z" whose shape does not
// match "LAM".
PlotInputs read_plot_inputs(const std::string& result_dir);
