#include "plot/colour_scale.h"

#include <algorithm>
#include <cstddef>

double colour_scale(std::vector<double> magnitudes) {
  if (magnitudes.empty()) return 1.0;
  // Whole-number arithmetic, so that the rank is exact (99 % of 100 values
  // is rank 99, not 100 through rounding).
  const std::size_t n = magnitudes.size();
  const std::size_t p = static_cast<std::size_t>(kScalePercentile);
  const std::size_t rank = std::clamp<std::size_t>((n * p + 99) / 100, 1, n);
  std::nth_element(magnitudes.begin(), magnitudes.begin() + (rank - 1), magnitudes.end());
  return magnitudes[rank - 1];
}
