/*
 * Groups the factors of several fits into sets, then reduces each set to medians. match_factors
 * takes the fits in turn: join_sets pairs a fit's columns with the medians of the sets so far, and
 * median_loadings then refreshes the sets that gained a member, so the next fit meets current
 * medians. consensus_factors needs the same fits in the same order, because a FactorMember holds
 * only indices into them. loadings_settled stands apart from this path and compares two loading
 * matrices by column correlation.
 */
#include "fit/match_factors.h"

#include <algorithm>
#include <cmath>

#include "fit/sample_sums.h"

namespace {

// Reorders the caller's vector and needs at least one value in it. An even count averages the
// middle two: 0, 0, 0.4 and 0.6 give 0.2.
double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  const std::size_t m = values.size();
  return m % 2 == 1 ? values[m / 2] : 0.5 * (values[m / 2 - 1] + values[m / 2]);
}

// The median over the set's members of entry(fit, member).
template <typename Entry>
double member_median(const std::vector<FitFactors>& fits,
                     const std::vector<FactorMember>& set,
                     Entry entry,
                     std::vector<double>& values) {
  values.clear();
  for (const FactorMember& member : set) {
    values.push_back(entry(fits[static_cast<std::size_t>(member.fit)], member));
  }
  return median(values);
}

double correlation(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  const Eigen::VectorXd x = a.array() - a.mean();
  const Eigen::VectorXd y = b.array() - b.mean();
  const double norms = std::sqrt(x.squaredNorm() * y.squaredNorm());
  // A constant vector is all zeros once centred; the 0 returned for it stays below the matching
  // bound.
  return norms > 0.0 ? x.dot(y) / norms : 0.0;
}

// The correlations of the scores of fit `f`'s factors (rows) with those of
// the sets' first members (columns), over the samples of every process.
Eigen::MatrixXd score_correlations(const std::vector<FitFactors>& fits,
                                   int f,
                                   const std::vector<std::vector<FactorMember>>& sets) {
  const Eigen::MatrixXd& EX = fits[static_cast<std::size_t>(f)].EX;
  const auto K = EX.rows();
  const auto S = static_cast<Eigen::Index>(sets.size());
  // Sums of x, y, xy, xx and yy for each pair, then the count of samples.
  Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(5 * K * S + 1, 1);
  // The sample count travels in the last cell, so that one summation yields both the sums and the
  // n that divides them.
  sums(5 * K * S, 0) = static_cast<double>(EX.cols());
  for (Eigen::Index s = 0; s < S; ++s) {
    const FactorMember& first = sets[static_cast<std::size_t>(s)].front();
    const Eigen::VectorXd y = fits[static_cast<std::size_t>(first.fit)].EX.row(first.column);
    for (Eigen::Index c = 0; c < K; ++c) {
      const Eigen::VectorXd x = EX.row(c);
      // The five sums of column c and set s start at 5 * (s * K + c): with K = 4, column 1 and set
      // 2 start at 45. The reading loop below relies on the same layout.
      double* pair = sums.data() + 5 * (s * K + c);
      pair[0] = x.sum();
      pair[1] = y.sum();
      pair[2] = x.dot(y);
      pair[3] = x.squaredNorm();
      pair[4] = y.squaredNorm();
    }
  }
  sum_over_samples(sums);
  const double n = sums(5 * K * S, 0);
  Eigen::MatrixXd r = Eigen::MatrixXd::Zero(K, S);
  for (Eigen::Index s = 0; s < S; ++s) {
    for (Eigen::Index c = 0; c < K; ++c) {
      const double* pair = sums.data() + 5 * (s * K + c);
      // The means cover the samples of every process, so centring has to wait until the raw sums
      // are added up.
      const double xy = pair[2] - pair[0] * pair[1] / n;
      const double xx = pair[3] - pair[0] * pair[0] / n;
      const double yy = pair[4] - pair[1] * pair[1] / n;
      // Scores that do not vary keep the initial 0, which leaves the match to the loadings.
      if (xx > 0.0 && yy > 0.0) r(c, s) = xy / std::sqrt(xx * yy);
    }
  }
  return r;
}

// Each gene's median over the set's sign-aligned loadings.
Eigen::VectorXd median_loadings(const std::vector<FitFactors>& fits,
                                const std::vector<FactorMember>& set,
                                std::vector<double>& values) {
  const Eigen::Index P = fits[static_cast<std::size_t>(set.front().fit)].LAM.rows();
  Eigen::VectorXd loadings(P);
  for (Eigen::Index i = 0; i < P; ++i) {
    loadings(i) = member_median(
        fits,
        set,
        [i](const FitFactors& fit, const FactorMember& member) {
          // Members are turned to the set's orientation before the median: 0.5, -0.6 and 0.4 with
          // signs 1, -1 and 1 give 0.5, where the raw values would give 0.4.
          return member.sign * fit.LAM(i, member.column);
        },
        values);
  }
  return loadings;
}

// Fit `f`'s factors join `sets` (whose median loadings are the columns of
// `medians`), the closest pairs first; the factors that match none open
// sets of their own.
void join_sets(const std::vector<FitFactors>& fits,
               int f,
               const Eigen::MatrixXd& medians,
               std::vector<std::vector<FactorMember>>& sets) {
  const Eigen::MatrixXd& LAM = fits[static_cast<std::size_t>(f)].LAM;
  // Fixed before any set is added, so the sets this fit opens at the end are no candidates for its
  // other columns.
  const auto open_sets = static_cast<int>(medians.cols());
  struct Pair {
    double r;
    int column;
    int set;
  };
  // An empty EX turns score matching off for this fit. With scores present, those of each set's
  // first member are read too, so the fits that opened the sets must have brought theirs.
  const bool scores = fits[static_cast<std::size_t>(f)].EX.rows() == LAM.cols();
  const Eigen::MatrixXd score_r =
      scores ? score_correlations(fits, f, sets) : Eigen::MatrixXd::Zero(LAM.cols(), open_sets);
  std::vector<Pair> pairs;
  for (int c = 0; c < LAM.cols(); ++c) {
    for (int s = 0; s < open_sets; ++s) {
      const double r = correlation(LAM.col(c), medians.col(s));
      // The stronger of the two correlations ranks the pair, provided it reaches its bound: scores
      // at 0.95 with loadings at 0.7 enter as 0.95, scores at 0.85 with loadings at 0.9 enter as
      // 0.9, and 0.6 with 0.7 gives no pair.
      if (std::abs(score_r(c, s)) >= kScoreMatchCorrelation &&
          std::abs(score_r(c, s)) > std::abs(r)) {
        pairs.push_back({score_r(c, s), c, s});
      } else if (std::abs(r) >= kFactorMatchCorrelation) {
        pairs.push_back({r, c, s});
      }
    }
  }
  // A stable sort leaves ties in column order, then set order, so equal correlations resolve the
  // same way each time.
  std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
    return std::abs(a.r) > std::abs(b.r);
  });
  std::vector<bool> column_taken(static_cast<std::size_t>(LAM.cols()), false);
  std::vector<bool> set_taken(static_cast<std::size_t>(open_sets), false);
  for (const Pair& pair : pairs) {
    // If column 0 has taken set A at 0.95, column 1's pair with A at 0.9 is passed over, but its
    // pair with B at 0.85 can still win later in the list.
    if (column_taken[static_cast<std::size_t>(pair.column)] ||
        set_taken[static_cast<std::size_t>(pair.set)]) {
      continue;
    }
    column_taken[static_cast<std::size_t>(pair.column)] = true;
    set_taken[static_cast<std::size_t>(pair.set)] = true;
    sets[static_cast<std::size_t>(pair.set)].push_back({f, pair.column, pair.r < 0.0 ? -1.0 : 1.0});
  }
  for (int c = 0; c < LAM.cols(); ++c) {
    // The opening member has sign 1 and so fixes the set's orientation. Signs taken from its
    // scores and signs taken from the median loadings therefore refer to the same direction.
    if (!column_taken[static_cast<std::size_t>(c)]) sets.push_back({{f, c, 1.0}});
  }
}

}  // namespace

// Order and sign of the columns do not matter, and several columns may settle against the same
// earlier one. A column of zeros in LAM correlates with nothing and keeps the answer false.
bool loadings_settled(const Eigen::MatrixXd& LAM, const Eigen::MatrixXd& before) {
  // Columns centred and of unit norm, so that their products are the
  // correlations (a column of zeros stays zero, correlating with none).
  const auto standardized = [](const Eigen::MatrixXd& M) {
    Eigen::MatrixXd S = M.rowwise() - M.colwise().mean();
    for (Eigen::Index k = 0; k < S.cols(); ++k) {
      const double norm = S.col(k).norm();
      if (norm > 0.0) S.col(k) /= norm;
    }
    return S;
  };
  // Without earlier columns each row of r would be empty, and maxCoeff needs at least one entry.
  if (before.cols() == 0) return LAM.cols() == 0;
  const Eigen::MatrixXd r = standardized(LAM).transpose() * standardized(before);
  for (Eigen::Index k = 0; k < r.rows(); ++k) {
    if (r.row(k).cwiseAbs().maxCoeff() < kSettledCorrelation) return false;
  }
  return true;
}

std::vector<std::vector<FactorMember>> match_factors(const std::vector<FitFactors>& fits) {
  std::vector<std::vector<FactorMember>> sets;
  if (fits.empty()) return sets;
  // Starts without columns, so the first fit finds no set to join and each of its factors opens
  // one.
  Eigen::MatrixXd medians(fits.front().LAM.rows(), 0);
  std::vector<double> values;
  for (int f = 0; f < static_cast<int>(fits.size()); ++f) {
    join_sets(fits, f, medians, sets);
    // The medians of the sets the fit joined or opened: those whose last
    // member is its own, as members come in the order of the fits.
    medians.conservativeResize(Eigen::NoChange, static_cast<Eigen::Index>(sets.size()));
    for (std::size_t s = 0; s < sets.size(); ++s) {
      // A set the fit did not join has the same members as before, and the resize above kept its
      // median column.
      if (sets[s].back().fit != f) continue;
      medians.col(static_cast<Eigen::Index>(s)) = median_loadings(fits, sets[s], values);
    }
  }
  return sets;
}

ConsensusFactors consensus_factors(const std::vector<FitFactors>& fits,
                                   const std::vector<std::vector<FactorMember>>& sets) {
  const auto P = fits.empty() ? Eigen::Index{0} : fits.front().LAM.rows();
  const double count = static_cast<double>(fits.size());
  std::vector<const std::vector<FactorMember>*> kept;
  for (const std::vector<FactorMember>& set : sets) {
    // A set holds at most one factor of a fit, so its size is the number of fits that found it. Of
    // 5 fits it needs 3, of 4 it needs 2.
    if (2.0 * static_cast<double>(set.size()) >= count) kept.push_back(&set);
  }
  const auto K = static_cast<Eigen::Index>(kept.size());
  // The first fit answers for all: when its PSI has P entries, the estimates of every fit are read
  // below.
  const bool estimates = !fits.empty() && fits.front().estimates.PSI.size() == P;
  ConsensusFactors consensus;
  FactorEstimates& median_estimates = consensus.estimates;
  consensus.LAM.resize(P, K);
  if (estimates) {
    median_estimates.THETA.resize(P, K);
    median_estimates.DELTA.resize(P, K);
    median_estimates.PHI.resize(K);
    median_estimates.TAU.resize(K);
    median_estimates.Z.resize(2, K);
    median_estimates.PSI.resize(P);
  }
  std::vector<double> values;
  for (Eigen::Index k = 0; k < K; ++k) {
    const std::vector<FactorMember>& set = *kept[static_cast<std::size_t>(k)];
    const std::size_t m = set.size();
    // The medians of an estimate of the members' factors: of row `row` of
    // a matrix, or of a vector.
    const auto matrix_median = [&](Eigen::MatrixXd FactorEstimates::*of, Eigen::Index row) {
      return member_median(
          fits,
          set,
          [&](const FitFactors& fit, const FactorMember& member) {
            return (fit.estimates.*of)(row, member.column);
          },
          values);
    };
    const auto vector_median = [&](Eigen::VectorXd FactorEstimates::*of) {
      return member_median(
          fits,
          set,
          [&](const FitFactors& fit, const FactorMember& member) {
            return (fit.estimates.*of)(member.column);
          },
          values);
    };
    consensus.LAM.col(k) = median_loadings(fits, set, values);
    if (estimates) {
      for (Eigen::Index i = 0; i < P; ++i) {
        // The member's sign is not applied here; it turns loadings only.
        median_estimates.THETA(i, k) = matrix_median(&FactorEstimates::THETA, i);
        median_estimates.DELTA(i, k) = matrix_median(&FactorEstimates::DELTA, i);
      }
      median_estimates.PHI(k) = vector_median(&FactorEstimates::PHI);
      median_estimates.TAU(k) = vector_median(&FactorEstimates::TAU);
      median_estimates.Z(0, k) = matrix_median(&FactorEstimates::Z, 0);
      // Taken from the first row instead of a second median, so the two rows stay complementary.
      median_estimates.Z(1, k) = 1.0 - median_estimates.Z(0, k);
    }
    std::size_t dense = 0;
    for (const FactorMember& member : set) {
      dense +=
          fits[static_cast<std::size_t>(member.fit)].dense[static_cast<std::size_t>(member.column)]
              ? 1
              : 0;
    }
    // A strict majority is needed, so a tie is not dense: 2 of 4 members give 4 > 4, which is
    // false.
    consensus.dense.push_back(2 * dense > m);
    consensus.found.push_back(static_cast<double>(m) / count);
  }
  if (estimates) {
    // PSI belongs to genes, not factors, so fits without a member in any kept set count here as
    // well.
    for (Eigen::Index i = 0; i < P; ++i) {
      values.clear();
      for (const FitFactors& fit : fits) values.push_back(fit.estimates.PSI(i));
      median_estimates.PSI(i) = median(values);
    }
  }
  return consensus;
}
