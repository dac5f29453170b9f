#pragma once

// Decides how the factor scores ("EX", one line per sample, one value per
// factor) are laid out in the picture: samples run left to right in the
// order of the input, one column each up to kMaxColumns samples; beyond
// that, consecutive samples share a column, which shows the score of largest
// magnitude in its bin (a NaN wins), as the loadings' columns do. The colours
// reach full strength at the colour_scale of |EX| over the finite non-zero
// scores.

#include "plot/result_matrix.h"

struct ScoresLayout {
  int samples_per_column = 1;
  int columns = 0;
  double scale = 1.0;
};

ScoresLayout make_scores_layout(const ResultMatrix& EX);

// The value drawn for factor k in column c.
double score_value(const ResultMatrix& EX, const ScoresLayout& layout, int k, int c);
