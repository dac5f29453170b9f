/*
 * Renders the table as one string from the matrices and from the counts the layout already holds,
 * recounting nothing.
 */
#include "plot/plot_summary.h"

#include <cstdio>

namespace {

std::string general(double value) {
  char text[32];
  // %g keeps six significant digits, so 0.123456789 prints as 0.123457, and even a text like
  // -1.23457e-308 fits the buffer.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string plot_summary(const PlotInputs& inputs, const LoadingsLayout& layout) {
  std::string table = "factor\tnonzero\tZ0\tZ1\n";
  for (int k = 0; k < inputs.LAM.rows; ++k) {
    // Needs two rows in Z and a column for each row of LAM, since at() checks no bounds.
    table += std::to_string(k + 1) + "\t" + std::to_string(layout.factor_nonzero[k]) + "\t" +
             general(inputs.Z.at(0, k)) + "\t" + general(inputs.Z.at(1, k)) + "\n";
  }
  table += "variables\t" + std::to_string(inputs.LAM.cols) + "\n";
  table += "left out (all loadings zero)\t" + std::to_string(layout.left_out) + "\n";
  table += "NaN loadings\t" + std::to_string(layout.nan_loadings) + "\n";
  table += "variables per pixel column\t" + std::to_string(layout.variables_per_column) + "\n";
  table += "colour scale (|LAM| at full red or blue)\t" + general(layout.scale) + "\n";
  return table;
}
