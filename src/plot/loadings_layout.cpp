/*
 * Scans the loadings for counts and scale, then groups, sorts and bins the variables. Two tests
 * for zero are kept apart: the counts use is_nonzero, while visibility uses != 0.0, which a NaN
 * passes. column_value relies on the order and the bin width that make_loadings_layout stored.
 */
#include "plot/loadings_layout.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "plot/colour_scale.h"

namespace {

bool is_nonzero(double v) { return v < 0.0 || v > 0.0; }

// The first factor on which variable i is drawn as anything but white, or -1.
int first_shown_factor(const ResultMatrix& LAM, int i) {
  for (int k = 0; k < LAM.rows; ++k) {
    if (LAM.at(k, i) != 0.0) return k;
  }
  return -1;
}

}  // namespace

LoadingsLayout make_loadings_layout(const ResultMatrix& LAM) {
  LoadingsLayout layout;
  layout.factor_nonzero.assign(LAM.rows, 0);
  std::vector<double> magnitudes;
  for (int k = 0; k < LAM.rows; ++k) {
    for (int i = 0; i < LAM.cols; ++i) {
      const double v = LAM.at(k, i);
      if (std::isnan(v)) ++layout.nan_loadings;
      if (std::isinf(v)) ++layout.infinite_loadings;
      if (!is_nonzero(v)) continue;
      ++layout.factor_nonzero[k];
      // An infinity counts as non-zero but stays out of the magnitudes, where it could make the
      // scale infinite.
      if (std::isfinite(v)) magnitudes.push_back(std::fabs(v));
    }
  }
  layout.scale = colour_scale(std::move(magnitudes));

  std::vector<int> group(LAM.cols);
  for (int i = 0; i < LAM.cols; ++i) {
    group[i] = first_shown_factor(LAM, i);
    if (group[i] < 0) {
      ++layout.left_out;
    } else {
      layout.order.push_back(i);
    }
  }
  std::sort(layout.order.begin(), layout.order.end(), [&](int a, int b) {
    if (group[a] != group[b]) return group[a] < group[b];
    const double va = LAM.at(group[a], a);
    const double vb = LAM.at(group[b], b);
    // NaNs are split off before > is used, since std::sort needs a strict weak ordering and a NaN
    // compares false with everything.
    if (std::isnan(va) != std::isnan(vb)) return std::isnan(vb);
    if (va > vb) return true;
    if (vb > va) return false;
    return a < b;
  });

  const int shown = static_cast<int>(layout.order.size());
  // Both divisions round up: 4500 shown variables give 6499 / 2000 = 3 per column and 4502 / 3 =
  // 1500 columns. With none shown, max keeps the divisor at 1 and columns is 0.
  layout.variables_per_column = std::max(1, (shown + kMaxColumns - 1) / kMaxColumns);
  layout.columns = (shown + layout.variables_per_column - 1) / layout.variables_per_column;
  return layout;
}

double column_value(const ResultMatrix& LAM, const LoadingsLayout& layout, int k, int c) {
  const std::size_t first = static_cast<std::size_t>(c) * layout.variables_per_column;
  // The last bin may be short: 2001 variables in pairs leave one for column 1000.
  const std::size_t last =
      std::min(first + static_cast<std::size_t>(layout.variables_per_column), layout.order.size());
  double best = 0.0;
  for (std::size_t n = first; n < last; ++n) {
    const double v = LAM.at(k, layout.order[n]);
    if (std::isnan(v)) return v;
    if (std::fabs(v) > std::fabs(best)) best = v;
  }
  return best;
}
