#pragma once

// Hand-written result matrices shared by the plot tests.

#include <utility>
#include <vector>

#include "plot/result_matrix.h"

inline ResultMatrix result_matrix(int rows, int cols, std::vector<double> values) {
  ResultMatrix m;
  m.rows = rows;
  m.cols = cols;
  m.values = std::move(values);
  return m;
}

// Two factors on six variables. Variables 0 and 4 have no non-zero loading;
// factor 0 holds 1, 3 and 5; factor 1 holds 1 and 2.
inline ResultMatrix small_loadings() {
  return result_matrix(2,
                       6,
                       {0,
                        0.5,
                        0,
                        -1,
                        0,
                        0.25,  //
                        0,
                        -0.75,
                        0.5,
                        0,
                        0,
                        0});
}
