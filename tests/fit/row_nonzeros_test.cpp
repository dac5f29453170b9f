#include "fit/row_nonzeros.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>

namespace {

// Rows 2 .. 21 of a 24 x 3 matrix: two runs of eight rows and a short tail,
// with non-zeros in the first run, none in the second, and one in the tail.
Eigen::MatrixXd lam_24x3() {
  Eigen::MatrixXd lam = Eigen::MatrixXd::Zero(24, 3);
  lam(3, 0) = 0.5;   // block row 1
  lam(3, 2) = -2.0;  // block row 1
  lam(9, 1) = 1.5;   // block row 7
  lam(20, 0) = 4.0;  // block row 18, in the tail
  lam(0, 1) = 8.0;   // outside the block
  lam(23, 2) = 8.0;  // outside the block
  return lam;
}

TEST(RowNonzeros, ListsTheBlocksNonZerosByRow) {
  RowNonzeros nz;
  find_row_nonzeros(lam_24x3(), 2, 20, nz);
  EXPECT_EQ(nz.nonzeros, 4);
  EXPECT_FALSE(nz.negative_zero);
  ASSERT_EQ(nz.row_start.size(), 21u);
  for (int r = 0; r < 20; ++r) {
    const int expected = r == 1 ? 2 : (r == 7 || r == 18) ? 1 : 0;
    EXPECT_EQ(nz.count(r), expected) << "row " << r;
  }
  // Row 1's columns, increasing, with their loadings.
  EXPECT_EQ(nz.columns(1)[0], 0);
  EXPECT_EQ(nz.values(1)[0], 0.5);
  EXPECT_EQ(nz.columns(1)[1], 2);
  EXPECT_EQ(nz.values(1)[1], -2.0);
  EXPECT_EQ(nz.columns(7)[0], 1);
  EXPECT_EQ(nz.values(7)[0], 1.5);
  EXPECT_EQ(nz.columns(18)[0], 0);
  EXPECT_EQ(nz.values(18)[0], 4.0);
}

TEST(RowNonzeros, NotesANegativeZeroInARunOrTheTail) {
  for (const int row : {5, 20}) {
    SCOPED_TRACE(row);
    Eigen::MatrixXd lam = lam_24x3();
    lam(row, 1) = -0.0;
    RowNonzeros nz;
    find_row_nonzeros(lam, 2, 20, nz);
    EXPECT_TRUE(nz.negative_zero);
    EXPECT_EQ(nz.nonzeros, 4);
  }
}

TEST(RowNonzeros, AFullBlockIsLeftToTheLibraryAndItsNegativeZeroNoted) {
  Eigen::MatrixXd lam = Eigen::MatrixXd::Ones(24, 3);
  lam(21, 2) = -0.0;
  RowNonzeros nz;
  find_row_nonzeros(lam, 2, 20, nz);
  EXPECT_FALSE(use_row_nonzeros(nz, 20, 3));
  EXPECT_TRUE(nz.negative_zero);
}

}  // namespace
