// Factors of several fits matched by their loadings whatever their order and
// signs, and the consensus of the factors most fits found.

#include "fit/match_factors.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Three sparse columns over eight genes, and one that matches none of them.
const Eigen::VectorXd& column(char name) {
  static const std::vector<Eigen::VectorXd> columns = [] {
    std::vector<Eigen::VectorXd> c(4, Eigen::VectorXd::Zero(8));
    c[0].head(3) << 1.0, 2.0, -1.0;
    c[1].segment(3, 3) << 2.0, 1.0, 1.0;
    c[2].tail(2) << -1.0, 2.0;
    c[3] << 1.0, -1.0, 1.0, -1.0, 1.0, -1.0, 1.0, -1.0;
    return c;
  }();
  return columns[static_cast<std::size_t>(name - 'a')];
}

// A fit's loadings from signed column names ("c-a" is c, then minus a).
FitFactors fit_of(const std::string& names) {
  std::vector<Eigen::VectorXd> columns;
  double sign = 1.0;
  for (char name : names) {
    if (name == '-') {
      sign = -1.0;
      continue;
    }
    columns.push_back(sign * column(name));
    sign = 1.0;
  }
  FitFactors fit;
  fit.LAM.resize(8, static_cast<Eigen::Index>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k) {
    fit.LAM.col(static_cast<Eigen::Index>(k)) = columns[k];
  }
  fit.dense.assign(columns.size(), false);
  return fit;
}

TEST(MatchFactors, PermutedFlippedAndMissingFactorsAreMatched) {
  // b is missing from the second fit, which has d of its own; the third
  // holds b flipped and first.
  const std::vector<FitFactors> fits = {fit_of("abc"), fit_of("c-ad"), fit_of("-bac")};
  const std::vector<std::vector<FactorMember>> sets = match_factors(fits);

  const struct {
    const char* name;
    std::vector<FactorMember> members;
  } expected[] = {
      {"a", {{0, 0, 1.0}, {1, 1, -1.0}, {2, 1, 1.0}}},
      {"b", {{0, 1, 1.0}, {2, 0, -1.0}}},
      {"c", {{0, 2, 1.0}, {1, 0, 1.0}, {2, 2, 1.0}}},
      {"d", {{1, 2, 1.0}}},
  };
  ASSERT_EQ(sets.size(), std::size(expected));
  for (std::size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(expected[s].name);
    ASSERT_EQ(sets[s].size(), expected[s].members.size());
    for (std::size_t m = 0; m < sets[s].size(); ++m) {
      EXPECT_EQ(sets[s][m].fit, expected[s].members[m].fit);
      EXPECT_EQ(sets[s][m].column, expected[s].members[m].column);
      EXPECT_EQ(sets[s][m].sign, expected[s].members[m].sign);
    }
  }
}

TEST(MatchFactors, ConsensusKeepsWhatHalfTheFitsFoundWithMedianLoadings) {
  std::vector<FitFactors> fits = {fit_of("abc"), fit_of("c-ad"), fit_of("-bac")};
  // The third fit's a is larger and loads one more gene; the median of the
  // three keeps a's values and the zero of the other two.
  fits[2].LAM.col(1) *= 2.0;
  fits[2].LAM(7, 1) = 0.5;
  fits[1].dense[0] = true;  // c, dense in one of three
  const ConsensusFactors consensus = consensus_factors(fits, match_factors(fits));

  ASSERT_EQ(consensus.LAM.cols(), 3);  // d, found once in three, is left out
  EXPECT_EQ(consensus.LAM.col(0), column('a'));
  EXPECT_EQ(consensus.LAM.col(1), column('b'));  // the mean of two equal values
  EXPECT_EQ(consensus.LAM.col(2), column('c'));
  EXPECT_EQ(consensus.found, (std::vector<double>{1.0, 2.0 / 3.0, 1.0}));
  EXPECT_EQ(consensus.dense, (std::vector<bool>{false, false, false}));
}

TEST(MatchFactors, FitsScatteredAroundAFactorJoinItsMedianNotTheirFirst) {
  // One factor of three genes as four fits give it: exactly, and with one
  // more gene each, a different one in three of the fits. Those three
  // correlate at 0.69 with each other, at 0.89 with the factor, and the
  // third at 0.82 with the median of the first two: matched against the first
  // fit alone they would open sets of their own, and the factor would be
  // found by half the fits, its fourth gene in its loadings.
  const Eigen::VectorXd factor = (Eigen::VectorXd(6) << 4.0, 3.0, 2.0, 0.0, 0.0, 0.0).finished();
  std::vector<FitFactors> fits;
  for (int extra : {3, -1, 4, 5}) {
    FitFactors fit;
    fit.LAM = factor;
    if (extra >= 0) fit.LAM(extra, 0) = 2.0;
    fit.dense = {false};
    fits.push_back(fit);
  }
  const ConsensusFactors consensus = consensus_factors(fits, match_factors(fits));

  ASSERT_EQ(consensus.LAM.cols(), 1);
  EXPECT_EQ(consensus.LAM.col(0), factor);  // each extra gene's median is 0
  EXPECT_EQ(consensus.found, (std::vector<double>{1.0}));
}

TEST(MatchFactors, FactorsWhoseScoresCorrelateAtFourFifthsAreOne) {
  // The loadings of a and b correlate at -1 / sqrt(22) = -0.21; the first
  // fit's scores are (1, -1, 1, -1), and the second's correlate with them
  // at 12 / sqrt(52 x 4) = 0.83, whatever their sign, or at
  // 2 / sqrt(2 x 4) = 0.71.
  const struct {
    Eigen::Vector4d scores;
    std::size_t sets;
    double sign;  // of the second fit's factor, when it joins the first's
  } cases[] = {
      {{5.0, -5.0, 1.0, -1.0}, 1, 1.0},
      {{-5.0, 5.0, -1.0, 1.0}, 1, -1.0},
      {{1.0, -1.0, 0.0, 0.0}, 2, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scores.transpose());
    std::vector<FitFactors> fits = {fit_of("a"), fit_of("b")};
    fits[0].EX = Eigen::RowVector4d(1.0, -1.0, 1.0, -1.0);
    fits[1].EX = c.scores.transpose();
    const std::vector<std::vector<FactorMember>> sets = match_factors(fits);

    ASSERT_EQ(sets.size(), c.sets);
    EXPECT_EQ(sets.back().back().fit, 1);
    EXPECT_EQ(sets.back().back().sign, c.sign);
  }
}

TEST(LoadingsSettled, EveryFactorMustBeOneOfBeforeWhateverItsPlaceAndSign) {
  // Gene 4 of a moved by 0.3 correlates at 0.993 with a, by 0.03 at 0.99993.
  const auto a_moved_by = [](double shift) {
    FitFactors fit = fit_of("abc");
    fit.LAM(3, 0) += shift;
    return fit.LAM;
  };
  const struct {
    const char* name;
    Eigen::MatrixXd LAM;
    bool settled;
  } cases[] = {
      {"the same", fit_of("abc").LAM, true},
      {"one removed, the rest moved and flipped", fit_of("c-a").LAM, true},
      {"a factor of its own", fit_of("abcd").LAM, false},
      {"a moved a little", a_moved_by(0.03), true},
      {"a moved", a_moved_by(0.3), false},
  };
  const Eigen::MatrixXd before = fit_of("abc").LAM;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(loadings_settled(c.LAM, before), c.settled);
  }
  EXPECT_FALSE(loadings_settled(before, Eigen::MatrixXd(8, 0)));
}

}  // namespace
