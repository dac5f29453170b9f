#pragma once

// Each annotation of the samples against each factor's scores: which
// factor separates a group (a lineage, a subtype, a batch) from the other
// samples, and which follows a number (an age, a time point). The report
// program and both packages call this one table, so that they agree to the
// last digit.
//
// An annotation is either a column of groups (one level per sample, or
// missing) or a column of numbers (NaN when missing). A column of groups
// gives one test per level, that level against every other sample with a
// level; a column of numbers gives one rank correlation. The tests and
// their effects are those of rank_tests.h. Samples missing from an
// annotation take no part in its tests. The p values are adjusted together,
// over the whole table, since a user reads the whole table at once.

#include <Eigen/Dense>
#include <string>
#include <vector>

struct Annotation {
  std::string name;
  bool numeric = false;
  std::vector<double> values;      // numbers: one per sample, NaN when missing
  std::vector<int> levels;         // groups: one per sample, an index of names, -1 when missing
  std::vector<std::string> names;  // groups: the names of the levels, sorted
};

// A column of groups from one text per sample; an empty text is missing.
Annotation group_annotation(const std::string& name, const std::vector<std::string>& values);
// A column of numbers; NaN is missing.
Annotation numeric_annotation(const std::string& name, std::vector<double> values);

struct Association {
  int factor = 0;      // from 0, the line of LAM
  int annotation = 0;  // index of the annotation given
  int level = -1;      // the group tested, or -1 for a number
  int samples = 0;     // samples with a value in the annotation
  int in_group = 0;    // of those, in the group (0 for a number)
  double effect = 0.0;
  double p = 1.0;
  double p_adjusted = 1.0;
  // The factor with the smallest p value for this annotation (over all its
  // levels; ties go to the larger |effect|, then the earlier factor).
  bool best = false;
};

// Groups with fewer than two levels that have samples, and numbers with
// fewer than three samples, give no test: there is nothing to compare.
constexpr int kMinCorrelationSamples = 3;

// scores: N x K, sample j's score on factor k at (j, k). Every annotation
// has N entries. Rows come annotation by annotation, level by level, then
// factor by factor.
std::vector<Association> associate_factors(const Eigen::MatrixXd& scores,
                                           const std::vector<Annotation>& annotations);
