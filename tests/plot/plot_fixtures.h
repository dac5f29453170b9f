#pragma once

// Hand-written result matrices and inputs shared by the plot tests.

#include <string>
#include <utility>
#include <vector>

#include "plot/plot_inputs.h"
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

inline std::vector<std::string> numbered_names(int count) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) names.push_back(std::to_string(n));
  return names;
}

// small_loadings with Z0 = 0.25 and 0.75, and the scores of three samples
// (one per line): (2, -1), (0, 0.5), (-1, 2). The scores' scale is 2, the
// largest of their five non-zero magnitudes.
inline PlotInputs small_inputs() {
  PlotInputs inputs;
  inputs.LAM = small_loadings();
  inputs.Z = result_matrix(2,
                           2,
                           {0.25,
                            0.75,  //
                            0.75,
                            0.25});
  inputs.EX = result_matrix(3, 2, {2, -1, 0, 0.5, -1, 2});
  inputs.gene_names = numbered_names(6);
  inputs.sample_names = numbered_names(3);
  return inputs;
}
