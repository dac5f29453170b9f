#pragma once

// Rank tests of factor scores against one annotation of the samples, the
// two questions a user asks of a factor: does it separate a group of
// samples from the others, and does it rise or fall with a number (an age,
// a time point)? Both work on ranks, so a few extreme scores do not decide
// them, and ties share their mean rank.
//
// Group against the rest: the effect is 2 AUC - 1, where AUC is the chance
// that a sample of the group scores above one of the rest (ties count a
// half): +1 when every sample of the group scores above every other, -1
// when below, 0 when the scores do not tell them apart. Its p value is the
// two-sided Mann-Whitney (Wilcoxon rank-sum) test's, from the normal
// approximation with the tie correction and the continuity correction, as
// R's wilcox.test(exact = FALSE) gives it.
//
// A number: the effect is Spearman's rank correlation; its p value is the
// two-sided test of the t statistic rho sqrt((n - 2) / (1 - rho^2)) with
// n - 2 degrees of freedom, as R's cor.test(method = "spearman",
// exact = FALSE) gives it.

#include <vector>

struct RankTest {
  double effect = 0.0;
  double p = 1.0;
};

// The mean rank, from 1, of each value among all of them (ties share the
// mean of their ranks). No NaN may be given.
std::vector<double> midranks(const std::vector<double>& values);

// `in_group` marks the samples of the group; both the group and the rest
// must hold at least one sample. Scores that are all equal give effect 0
// and p 1.
RankTest group_separation(const std::vector<double>& scores, const std::vector<bool>& in_group);

// x and y of equal length, at least 3. A constant x or y gives effect 0
// and p 1.
RankTest rank_correlation(const std::vector<double>& x, const std::vector<double>& y);

// Benjamini and Hochberg's adjusted p values (the false discovery rate at
// which each test would be called), in the order given: the smallest over
// j of p_(j) m / j for the j-th smallest and every larger p, at most 1.
// NaN p values are left as they are and not counted in m.
std::vector<double> adjust_p_values(const std::vector<double>& p);
