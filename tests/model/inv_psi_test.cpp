/*
 * Checks that inv_psi writes the reciprocals of the first p entries of PSI and leaves the rest of
 * PSI_INV alone, comparing exactly.
 */
#include "model/inv_psi.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(InvPsi, InvertsTheFirstPEntriesOnly) {
  Eigen::VectorXd PSI(4);
  PSI << 2.0, 0.5, 0.0, 4.0;
  struct Case {
    int p;
    Eigen::Vector4d expected;
  };
  const double kInf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {4, Eigen::Vector4d(0.5, 2.0, kInf, 0.25)},
      {2, Eigen::Vector4d(0.5, 2.0, 7.0, 7.0)},
      {0, Eigen::Vector4d(7.0, 7.0, 7.0, 7.0)},
      {-3, Eigen::Vector4d(7.0, 7.0, 7.0, 7.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.p);
    // No entry of PSI has 7 as its reciprocal, so a 7 marks an untouched entry: two remain for p =
    // 2, all four for p = 0 or -3.
    Eigen::VectorXd PSI_INV = Eigen::VectorXd::Constant(4, 7.0);
    inv_psi(PSI, PSI_INV, c.p);
    EXPECT_EQ(PSI_INV, Eigen::VectorXd(c.expected));
  }
}

TEST(InvPsi, DividesTruly) {
  Eigen::VectorXd PSI(2);
  PSI << 3.0, 0.1;
  Eigen::VectorXd PSI_INV = Eigen::VectorXd::Zero(2);
  inv_psi(PSI, PSI_INV, 2);
  // Correctly rounded quotients, which an approximate reciprocal misses.
  EXPECT_EQ(PSI_INV(0), 0.3333333333333333);
  EXPECT_EQ(PSI_INV(1), 10.0);
}

}  // namespace
