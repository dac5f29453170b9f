/*
 * Turns columns of annotations into one table of tests against the factor scores. group_annotation
 * and numeric_annotation build the columns; associate_factors sends a column to add_group_tests or
 * add_correlations by its numeric flag, and both append their rows to one shared vector. Once the
 * table is whole, its p values are adjusted together and better picks the row to mark as best for
 * an annotation.
 */
#include "model/factor_associations.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "model/rank_tests.h"

// Two passes: the first collects the sorted distinct names, the second turns each text into its
// position among them. The texts "b", "", "a", "b" give names a, b and levels 1, -1, 0, 1.
Annotation group_annotation(const std::string& name, const std::vector<std::string>& values) {
  Annotation annotation;
  annotation.name = name;
  for (const std::string& value : values) {
    if (!value.empty()) annotation.names.push_back(value);
  }
  std::sort(annotation.names.begin(), annotation.names.end());
  // std::unique drops only adjacent repeats, so the sort has to come first; lower_bound below
  // needs the same order.
  annotation.names.erase(std::unique(annotation.names.begin(), annotation.names.end()),
                         annotation.names.end());
  for (const std::string& value : values) {
    if (value.empty()) {
      annotation.levels.push_back(-1);
      continue;
    }
    // The search cannot miss, since every text that is not empty was put into names above.
    const auto found = std::lower_bound(annotation.names.begin(), annotation.names.end(), value);
    annotation.levels.push_back(static_cast<int>(found - annotation.names.begin()));
  }
  return annotation;
}

Annotation numeric_annotation(const std::string& name, std::vector<double> values) {
  Annotation annotation;
  annotation.name = name;
  annotation.numeric = true;
  annotation.values = std::move(values);
  return annotation;
}

namespace {

bool any_nan(const std::vector<double>& values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return std::isnan(v); });
}

// A NaN score has no rank: such a factor's test says nothing.
RankTest untestable() {
  // Both fields are NaN, so adjust_p_values leaves the row out of its count and better ranks it
  // last.
  const double nan = std::nan("");
  return RankTest{nan, nan};
}

// The samples with a value, and the factor's scores on them.
std::vector<double> scores_of(const Eigen::MatrixXd& scores,
                              int k,
                              const std::vector<std::size_t>& samples) {
  // Entry n belongs to samples[n], not to sample n, so whatever is paired with the result must be
  // built over the same list.
  std::vector<double> values;
  values.reserve(samples.size());
  for (const std::size_t j : samples) values.push_back(scores(static_cast<Eigen::Index>(j), k));
  return values;
}

void add_group_tests(const Eigen::MatrixXd& scores,
                     const Annotation& annotation,
                     int index,
                     std::vector<Association>& rows) {
  std::vector<std::size_t> samples;
  std::vector<int> counts(annotation.names.size(), 0);
  for (std::size_t j = 0; j < annotation.levels.size(); ++j) {
    if (annotation.levels[j] < 0) continue;
    samples.push_back(j);
    ++counts[static_cast<std::size_t>(annotation.levels[j])];
  }
  const int present = static_cast<int>(
      std::count_if(counts.begin(), counts.end(), [](int count) { return count > 0; }));
  // With two levels present, a tested level has at least one sample and so has the rest, as
  // group_separation requires. Counts of 3, 0 and 2 pass and give tests for the first and third
  // levels.
  if (present < 2) return;
  for (std::size_t level = 0; level < counts.size(); ++level) {
    if (counts[level] == 0) continue;
    // Built over samples, so that its entries line up with those of scores_of.
    std::vector<bool> in_group;
    for (const std::size_t j : samples) {
      in_group.push_back(annotation.levels[j] == static_cast<int>(level));
    }
    for (int k = 0; k < scores.cols(); ++k) {
      const std::vector<double> values = scores_of(scores, k, samples);
      // NaN must be caught before ranking: it breaks the ordering that the sort in midranks relies
      // on. One NaN among the samples used makes the factor untestable here, while a NaN on a
      // sample without a level does no harm.
      const RankTest test = any_nan(values) ? untestable() : group_separation(values, in_group);
      Association row;
      row.factor = k;
      row.annotation = index;
      row.level = static_cast<int>(level);
      row.samples = static_cast<int>(samples.size());
      row.in_group = counts[level];
      row.effect = test.effect;
      row.p = test.p;
      rows.push_back(row);
    }
  }
}

void add_correlations(const Eigen::MatrixXd& scores,
                      const Annotation& annotation,
                      int index,
                      std::vector<Association>& rows) {
  std::vector<std::size_t> samples;
  std::vector<double> values;
  for (std::size_t j = 0; j < annotation.values.size(); ++j) {
    if (std::isnan(annotation.values[j])) continue;
    samples.push_back(j);
    values.push_back(annotation.values[j]);
  }
  // The test has n - 2 degrees of freedom, so two samples would leave none.
  if (static_cast<int>(samples.size()) < kMinCorrelationSamples) return;
  for (int k = 0; k < scores.cols(); ++k) {
    const std::vector<double> factor = scores_of(scores, k, samples);
    const RankTest test = any_nan(factor) ? untestable() : rank_correlation(factor, values);
    Association row;
    row.factor = k;
    row.annotation = index;
    // level and in_group keep their defaults of -1 and 0, which mark the row as a number's.
    row.samples = static_cast<int>(samples.size());
    row.effect = test.effect;
    row.p = test.p;
    rows.push_back(row);
  }
}

// Whether a is a better factor for its annotation than b.
bool better(const Association& a, const Association& b) {
  // A row with a p value beats one without. Two NaN rows reach the next line, where the comparison
  // is false both ways, so the row already held stays.
  if (std::isnan(a.p) != std::isnan(b.p)) return std::isnan(b.p);
  if (a.p != b.p) return a.p < b.p;
  // The sign does not count: at equal p an effect of -0.8 beats one of 0.6.
  if (std::fabs(a.effect) != std::fabs(b.effect)) return std::fabs(a.effect) > std::fabs(b.effect);
  return a.factor < b.factor;
}

}  // namespace

std::vector<Association> associate_factors(const Eigen::MatrixXd& scores,
                                           const std::vector<Annotation>& annotations) {
  std::vector<Association> rows;
  for (std::size_t a = 0; a < annotations.size(); ++a) {
    const int index = static_cast<int>(a);
    if (annotations[a].numeric) {
      add_correlations(scores, annotations[a], index, rows);
    } else {
      add_group_tests(scores, annotations[a], index, rows);
    }
  }
  // Collected in row order, so adjusted[n] belongs to rows[n].
  std::vector<double> p;
  for (const Association& row : rows) p.push_back(row.p);
  const std::vector<double> adjusted = adjust_p_values(p);
  // Holds a row index per annotation, or -1 while it has no row; an annotation that gave no test
  // stays at -1 and marks nothing.
  std::vector<int> best(annotations.size(), -1);
  for (std::size_t n = 0; n < rows.size(); ++n) {
    rows[n].p_adjusted = adjusted[n];
    int& b = best[static_cast<std::size_t>(rows[n].annotation)];
    // Compares the raw p values, since the adjustment can make different ones equal.
    if (b < 0 || better(rows[n], rows[static_cast<std::size_t>(b)])) b = static_cast<int>(n);
  }
  for (const int b : best) {
    if (b >= 0) rows[static_cast<std::size_t>(b)].best = true;
  }
  return rows;
}
