#include "io/named_tables.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <sstream>

namespace {

// Shortest round-trip forms, worked out by hand: 1/3 needs all 16 digits,
// 0.1 and 1e-300 read back from their short forms, a negative zero keeps
// its sign.
TEST(NamedTables, WriteNamesOrNumbersAndExactValues) {
  Eigen::MatrixXd LAM(2, 2);
  LAM << 0.1, -0.0,  //
      1.0 / 3.0, 1e-300;
  std::ostringstream loadings;
  write_loadings_table(loadings, LAM, {"TP53", "MYC"});
  EXPECT_EQ(loadings.str(),
            "gene\tfactor1\tfactor2\nTP53\t0.1\t-0\nMYC\t0.3333333333333333\t1e-300");

  Eigen::MatrixXd EX(2, 1);
  EX << 2.5, -1.0;
  std::ostringstream scores;
  write_scores_table(scores, EX, {});
  EXPECT_EQ(scores.str(), "sample\tfactor1\tfactor2\n1\t2.5\t-1");

  // No factors left: the header alone.
  std::ostringstream empty;
  write_loadings_table(empty, Eigen::MatrixXd(2, 0), {});
  EXPECT_EQ(empty.str(), "gene\n1\n2");
}

}  // namespace
