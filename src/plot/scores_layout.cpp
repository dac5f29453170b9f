/*
 * Bins the samples into columns once; score_value then uses that bin width to find the samples
 * behind a column.
 */
#include "plot/scores_layout.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "plot/colour_scale.h"
#include "plot/loadings_layout.h"

ScoresLayout make_scores_layout(const ResultMatrix& EX) {
  ScoresLayout layout;
  std::vector<double> magnitudes;
  for (const double v : EX.values) {
    if (std::isfinite(v) && v != 0.0) magnitudes.push_back(std::fabs(v));
  }
  layout.scale = colour_scale(std::move(magnitudes));
  // Both divisions round up: kMaxColumns + 1 samples give 2 per column. The minimum of 1 avoids
  // dividing by zero when there are no samples.
  layout.samples_per_column = std::max(1, (EX.rows + kMaxColumns - 1) / kMaxColumns);
  layout.columns = (EX.rows + layout.samples_per_column - 1) / layout.samples_per_column;
  return layout;
}

double score_value(const ResultMatrix& EX, const ScoresLayout& layout, int k, int c) {
  const int first = c * layout.samples_per_column;
  const int last = std::min(first + layout.samples_per_column, EX.rows);
  double best = 0.0;
  for (int j = first; j < last; ++j) {
    const double v = EX.at(j, k);
    if (std::isnan(v)) return v;
    // The strict comparison keeps the earlier of two equal magnitudes: -2 then 2 gives -2.
    if (std::fabs(v) > std::fabs(best)) best = v;
  }
  return best;
}
