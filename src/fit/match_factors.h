#pragma once

// Factors of several fits of one data set matched by their loadings, and the
// consensus of each matched set. Two fits of the same data seldom give their
// factors in the same order or with the same signs, and each finds some
// factors the other does not; a factor that holds is one that most fits
// find again, with loadings that correlate closely.
//
// Matching is greedy, fit by fit: the factors of the first fit open one set
// each; every later fit's factors join the sets they correlate with most
// closely (each set taking at most one factor of a fit, the closest pairs
// first) or open sets of their own. A set's loadings are the median of its
// members' loadings, its scores those of its first member. Single fits'
// loadings of one factor correlate at 0.75 to 0.9 with each other, more
// closely with their median; matched against the first member alone, a
// factor that every fit found (a subtype of five samples in the leukaemia
// set, in 20 of 20 fits) fell apart into sets of a few fits each. A
// member's sign is that which makes its correlation with the set positive.

#include <Eigen/Dense>
#include <vector>

// |correlation| of two fits' loadings, or of their scores over every
// sample, at or above which they are one factor. A factor of thousands of
// genes (the lineage of the leukaemia set) shares its genes out with the
// factors beside it differently from fit to fit, and its loadings
// correlate at 0.6 to 0.8 where its scores do at 0.99. A subtype of ten
// samples (ALL1/AF4) came in 20 of 20 fits, with loadings at a median 0.70
// from fit to fit (0.73 to 0.87 with their median) and scores at a median
// 0.95 (0.81 to 1): matched at 0.95, only half of them joined, and the
// subtype was lost from the consensus. A subtype of 37 samples (BCR/ABL)
// varies more from fit to fit: matched at 0.9, 13 of 20 fits held it, but
// in sets of 6, 6 and 3 whose scores correlated at 0.52 to 0.87 with each
// other, and none was kept. Two seeds of four lost it at 0.9, the first of
// them at 0.85 as well, and none of five seeds at 0.8. Planted modules,
// whose scores are independent or correlate pairwise at up to 0.95, stay
// one factor each at 0.8: a fit's own factors never join one set.
constexpr double kFactorMatchCorrelation = 0.8;
constexpr double kScoreMatchCorrelation = 0.8;

// |correlation| at or above which a factor's loadings are the same as
// before: a fit's factors are settled when each is, against one of the
// factors it had some iterations before (factors removed in between
// aside). Fits of 50,000 cells found their factors within 150 to 250
// iterations and then spent as many again pruning the spare ones, whose
// loadings the matching leaves out anyway.
constexpr double kSettledCorrelation = 0.999;

// Whether every column of LAM correlates at kSettledCorrelation or more
// with some column of `before` (both P x some K).
bool loadings_settled(const Eigen::MatrixXd& LAM, const Eigen::MatrixXd& before);

// A fit's estimates beside its loadings, for a start near the fit's end:
// the shrinkage of the factors' loadings and the genes' residual variances.
struct FactorEstimates {
  Eigen::MatrixXd THETA;  // P x K
  Eigen::MatrixXd DELTA;  // P x K
  Eigen::VectorXd PHI;    // K
  Eigen::VectorXd TAU;    // K
  Eigen::MatrixXd Z;      // 2 x K
  Eigen::VectorXd PSI;    // P
};

struct FitFactors {
  Eigen::MatrixXd LAM;      // P x K loadings of the factors the fit kept
  std::vector<bool> dense;  // K: held by the dense prior (Z(1,k) > 0.5)
  // May be empty, and then so are the consensus's.
  FactorEstimates estimates;
  // K x some of this process's samples (the same for every fit): the
  // factors' scores, those of samples the fit left out included; may be
  // empty (matching then by loadings only). With the samples split over
  // processes the correlations sum over all.
  Eigen::MatrixXd EX;
};

struct FactorMember {
  int fit = 0;
  int column = 0;
  double sign = 1.0;
};

// The sets, in the order they were opened; each lists its members in the
// order of the fits.
std::vector<std::vector<FactorMember>> match_factors(const std::vector<FitFactors>& fits);

struct ConsensusFactors {
  // P x K: each gene's median over the set's sign-aligned loadings, so a
  // gene left out by most fits keeps an exact zero.
  Eigen::MatrixXd LAM;
  std::vector<bool> dense;    // held by the dense prior in most of the set's fits
  std::vector<double> found;  // the share of the fits that found each factor
  // The medians, over the set's members, of their other estimates, and of
  // PSI over every fit; empty when the fits' are.
  FactorEstimates estimates;
};

// The consensus of the sets found by at least half of the fits, in the
// order of the sets.
ConsensusFactors consensus_factors(const std::vector<FitFactors>& fits,
                                   const std::vector<std::vector<FactorMember>>& sets);
