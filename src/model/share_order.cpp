/*
 * Sorts factor numbers by share, then sums the shares in that sorted order, so NaNs, being last,
 * spoil only the final totals.
 */
#include "model/share_order.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

ShareOrder order_by_share(const std::vector<double>& share) {
  ShareOrder result;
  result.order.resize(share.size());
  std::iota(result.order.begin(), result.order.end(), 0);
  std::stable_sort(result.order.begin(), result.order.end(), [&](int a, int b) {
    const double x = share[static_cast<std::size_t>(a)];
    const double y = share[static_cast<std::size_t>(b)];
    // A NaN compares false with everything; ranked by > alone it would break the ordering
    // std::stable_sort requires.
    if (std::isnan(x) != std::isnan(y)) return std::isnan(y);
    return x > y;
  });
  double total = 0.0;
  for (const int k : result.order) {
    total += share[static_cast<std::size_t>(k)];
    result.cumulative.push_back(total);
  }
  return result;
}
