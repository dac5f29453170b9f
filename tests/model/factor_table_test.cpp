#include "model/factor_table.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <sstream>

#include "io/factor_table_text.h"
#include "support/small_state.h"

namespace {

// Y = LAM EX exactly, with factor 1's scores -2 times factor 0's and factor
// 2's orthogonal to both, and the loadings of 0 and 1 orthogonal: every cross
// term of the sum of squares vanishes, so the shares add up to 1.
//   |LAM_0|^2 |EX_0|^2 = 1 x 4, |LAM_1|^2 |EX_1|^2 = 1 x 16,
//   |LAM_2|^2 |EX_2|^2 = 0.5 x 4; sum of Y^2 = 5 + 17 = 22.
ModelState known_state() {
  Eigen::MatrixXd LAM(2, 3);
  LAM << 1.0, 0.0, 0.5,  //
      -0.0, 1.0, 0.5;
  Eigen::MatrixXd EX(3, 4);
  EX << 1, -1, 1, -1,  //
      -2, 2, -2, 2,    //
      1, 1, -1, -1;
  ModelState state = make_small_state(LAM * EX, 3);
  state.LAM = LAM;
  state.EX = EX;
  state.Z << 0.75, 0.25, 1.0,  //
      0.25, 0.75, 0.0;
  state.PHI << 0.5, 2.0, kPhiFloor;
  return state;
}

TEST(DescribeFactors, KnownSharesKindsAndMatches) {
  const ModelState state = known_state();
  ASSERT_EQ(state.Y_SQUARE_SUM, 22.0);
  const std::vector<FactorRow> rows = describe_factors(state);
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    long long nonzero;
    double share;
    bool at_floor;
    int match;
  } expected[] = {
      {1, 4.0 / 22.0, false, -1}, {1, 16.0 / 22.0, false, 0}, {2, 2.0 / 22.0, true, -1}};
  double share_sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[k].nonzero, expected[k].nonzero);  // -0.0 is not counted
    EXPECT_EQ(rows[k].share, expected[k].share);
    EXPECT_EQ(rows[k].phi_at_floor, expected[k].at_floor);
    EXPECT_EQ(rows[k].match, expected[k].match);  // a correlation of -1 matches too
    share_sum += rows[k].share;
  }
  // Three quotients, each rounded once.
  EXPECT_NEAR(share_sum, 1.0, 1e-15);

  const FactorCounts counts = count_factor_kinds(rows);
  EXPECT_EQ(counts.sparse, 2);
  EXPECT_EQ(counts.dense, 1);
  EXPECT_EQ(counts.phi_at_floor, 1);
  EXPECT_EQ(counts.matching_groups, 1);
}

TEST(DescribeFactors, TableTextIsExact) {
  std::ostringstream out;
  write_factor_table(out, describe_factors(known_state()), {"TP53", "MYC"});
  EXPECT_EQ(out.str(),
            "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches\ttop_genes\n"
            "1\t1\t0.75\tFALSE\t0.18181818181818182\t\t+TP53\n"
            "2\t1\t0.25\tFALSE\t0.7272727272727273\t1\t+MYC\n"
            "3\t2\t1\tTRUE\t0.09090909090909091\t\t+TP53,+MYC");
}

// After a start from the consensus of restarts each factor carries the
// share of the restarts that found the consensus factor it correlates with
// most, whatever its sign and scale.
TEST(DescribeFactors, RestartSharesFollowTheClosestConsensusFactor) {
  ModelState state = known_state();
  state.START_LAM.resize(2, 2);
  state.START_LAM << 0.0, -3.0,  //
      2.0, 0.0;
  state.START_FOUND.resize(2);
  state.START_FOUND << 0.5, 0.75;
  const std::vector<FactorRow> rows = describe_factors(state);
  EXPECT_EQ(rows[0].found, 0.75);  // (1, 0) against (-3, 0)
  EXPECT_EQ(rows[1].found, 0.5);   // (0, 1) against (0, 2)

  std::ostringstream out;
  write_factor_table(out, rows, {"TP53", "MYC"});
  const std::string text = out.str();
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches\ttop_genes\tfound");
  EXPECT_NE(text.find("\t+TP53\t0.75\n"), std::string::npos) << text;
}

// Scores that do not vary correlate with nothing; a chain of matches is one
// group.
TEST(DescribeFactors, ConstantScoresMatchNothingAndChainsFormOneGroup) {
  std::vector<FactorRow> rows(5);
  rows[1].match = 0;
  rows[2].match = 1;
  rows[4].match = 3;
  EXPECT_EQ(count_factor_kinds(rows).matching_groups, 2);

  ModelState state = known_state();
  state.EX.row(0).setConstant(3.0);
  state.EX.row(1).setConstant(3.0);
  for (const FactorRow& row : describe_factors(state)) EXPECT_EQ(row.match, -1);
}

}  // namespace
