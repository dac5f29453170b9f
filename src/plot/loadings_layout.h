#pragma once

// Decides how the loadings are laid out in the picture, before any pixel is
// drawn: which variables are shown and in what order, how many variables
// share a pixel column, the colour scale, and each factor's count of
// non-zero loadings.
//
// A loading counts as non-zero when it compares less than or greater than
// 0.0, as in the fit itself: a zero of either sign and a NaN do not count.
//
// Order: each shown variable belongs to the first factor on which its loading
// is not exactly zero (a NaN counts here, so that a NaN is drawn rather than
// hidden). Variables are grouped by that factor, the first factor first;
// within a group they run from the most positive loading on that factor to
// the most negative, NaNs last, ties in variable order. Each factor's support is then
// one block of columns, plus whatever it shares with earlier factors'
// blocks. Variables whose loadings are all exactly zero are left out.
//
// Binning: up to kMaxColumns shown variables get a column each; beyond that,
// consecutive shown variables share a column, and the column shows the value
// of largest magnitude in its bin (a NaN wins), so that a single non-zero
// loading among many zeros still shows.
//
// Scale: the colours reach full strength at the colour_scale of |LAM| over
// the finite non-zero loadings.

#include <vector>

#include "plot/result_matrix.h"

constexpr int kMaxColumns = 2000;

struct LoadingsLayout {
  std::vector<int> factor_nonzero;  // per factor: number of non-zero loadings
  std::vector<int> order;           // shown variables (indices into P), left to right
  int left_out = 0;                 // variables with every loading exactly zero
  long long nan_loadings = 0;       // NaN entries anywhere in LAM
  long long infinite_loadings = 0;  // and infinities, which a fit gone wrong gives as well
  int variables_per_column = 1;
  int columns = 0;  // pixel columns of the heat map (one cell each at full width)
  double scale = 1.0;
};

LoadingsLayout make_loadings_layout(const ResultMatrix& LAM);

// The value drawn for factor k in column c: the loading of largest magnitude
// among the variables binned into that column.
double column_value(const ResultMatrix& LAM, const LoadingsLayout& layout, int k, int c);
