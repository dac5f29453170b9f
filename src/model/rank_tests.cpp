/*
 * Tests scores by their ranks and corrects the resulting p values for their number.
 * group_separation and rank_correlation both start from midranks; the first turns a rank sum into
 * a normal statistic whose variance is reduced by tie_sum, the second passes the ranks to pearson
 * and uses a t statistic. adjust_p_values works apart from them, on p values gathered by the
 * caller.
 */
#include "model/rank_tests.h"

#include <gsl/gsl_cdf.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>

namespace {

// The sum of t^3 - t over the groups of tied values, for the variance of the
// rank sum.
double tie_sum(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  double sum = 0.0;
  for (std::size_t first = 0; first < sorted.size();) {
    std::size_t last = first + 1;
    while (last < sorted.size() && sorted[last] == sorted[first]) ++last;
    const double t = static_cast<double>(last - first);
    // A value that occurs once adds 0, a pair 6 and a triple 24, so data without ties give 0.
    sum += t * t * t - t;
    first = last;
  }
  return sum;
}

double pearson(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  const double mean_x = std::accumulate(x.begin(), x.end(), 0.0) / n;
  const double mean_y = std::accumulate(y.begin(), y.end(), 0.0) / n;
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;
  for (std::size_t j = 0; j < x.size(); ++j) {
    xy += (x[j] - mean_x) * (y[j] - mean_y);
    xx += (x[j] - mean_x) * (x[j] - mean_x);
    yy += (y[j] - mean_y) * (y[j] - mean_y);
  }
  // A constant input would give 0 / 0; it counts as no correlation instead. The negated form
  // catches a NaN sum too.
  if (!(xx > 0.0) || !(yy > 0.0)) return 0.0;
  return xy / std::sqrt(xx * yy);
}

}  // namespace

// Sorts indices rather than values, so that each rank can be written back to its value's own
// place. The values 10, 20, 20, 30 get ranks 1, 2.5, 2.5, 4: the tied run has first = 1 and last =
// 3, and (2 + 3) / 2 = 2.5.
std::vector<double> midranks(const std::vector<double>& values) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return values[a] < values[b];
  });
  std::vector<double> ranks(values.size());
  for (std::size_t first = 0; first < order.size();) {
    std::size_t last = first + 1;
    while (last < order.size() && values[order[last]] == values[order[first]]) ++last;
    // Ranks first + 1 to last share their mean.
    const double mean = (static_cast<double>(first + 1) + static_cast<double>(last)) / 2.0;
    for (std::size_t n = first; n < last; ++n) ranks[order[n]] = mean;
    first = last;
  }
  return ranks;
}

RankTest group_separation(const std::vector<double>& scores, const std::vector<bool>& in_group) {
  const std::vector<double> ranks = midranks(scores);
  double n1 = 0.0;
  double rank_sum = 0.0;
  for (std::size_t j = 0; j < ranks.size(); ++j) {
    if (!in_group[j]) continue;
    n1 += 1.0;
    rank_sum += ranks[j];
  }
  const double n = static_cast<double>(ranks.size());
  const double n0 = n - n1;
  // U counts the pairs (group, rest) in which the group's sample is higher.
  const double u = rank_sum - n1 * (n1 + 1.0) / 2.0;
  RankTest test;
  // Scores 1, 2, 3, 4 with the last two in the group have rank sum 7, so u = 7 - 3 = 4 of 4 pairs
  // and the effect is 2 * 4 / 4 - 1 = 1.
  test.effect = 2.0 * u / (n1 * n0) - 1.0;
  // When all scores are equal the tie term cancels n + 1: for n = 4 it is 60 / 12 = 5. The
  // variance is then zero and the division below must not be reached.
  const double variance = n1 * n0 / 12.0 * ((n + 1.0) - tie_sum(scores) / (n * (n - 1.0)));
  if (!(variance > 0.0)) {
    test.effect = 0.0;
    return test;
  }
  const double shift = u - n1 * n0 / 2.0;
  // Half a unit is taken off the distance from the mean but not past zero: a shift of 2 becomes
  // 1.5, and one of 0 stays 0 and gives p = 1.
  const double corrected = std::max(std::fabs(shift) - 0.5, 0.0);
  test.p = std::min(1.0, 2.0 * gsl_cdf_ugaussian_Q(corrected / std::sqrt(variance)));
  return test;
}

RankTest rank_correlation(const std::vector<double>& x, const std::vector<double>& y) {
  RankTest test;
  test.effect = pearson(midranks(x), midranks(y));
  const double rho = test.effect;
  const double df = static_cast<double>(x.size()) - 2.0;
  if (rho == 0.0) return test;
  // At exactly 1 the t statistic would divide by zero, and rounding can carry rho slightly beyond,
  // which would put a negative number under the root.
  if (std::fabs(rho) >= 1.0) {
    test.p = 0.0;
    return test;
  }
  const double t = rho * std::sqrt(df / (1.0 - rho * rho));
  test.p = std::min(1.0, 2.0 * gsl_cdf_tdist_Q(std::fabs(t), df));
  return test;
}

std::vector<double> adjust_p_values(const std::vector<double>& p) {
  std::vector<std::size_t> order;
  for (std::size_t n = 0; n < p.size(); ++n) {
    // NaN has to go before the sort, whose ordering it would break; the copy made below keeps it
    // in its place in the result.
    if (!std::isnan(p[n])) order.push_back(n);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return p[a] < p[b] || (p[a] == p[b] && a < b);
  });
  std::vector<double> adjusted = p;
  const double m = static_cast<double>(order.size());
  double smallest = 1.0;
  // Runs from the largest p down, carrying the smallest value so far, so a smaller p cannot end up
  // with a larger adjusted one. For 0.01, 0.04, 0.03 the steps are 0.04, then 0.045 held to 0.04,
  // then 0.03, giving 0.03, 0.04, 0.04 in the order given.
  for (std::size_t r = order.size(); r-- > 0;) {
    smallest = std::min(smallest, p[order[r]] * m / static_cast<double>(r + 1));
    adjusted[order[r]] = smallest;
  }
  return adjusted;
}
