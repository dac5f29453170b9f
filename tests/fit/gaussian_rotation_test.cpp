// The near-Gaussian columns of a rotation are turned to the principal axes
// of their span; the others stay as they are.

#include "fit/gaussian_rotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(GaussianRotation, MixedGaussianColumnsComeApartByVariance) {
  // Column 0 is a sparse column and stays; columns 1 and 2 mix the axes of
  // variance 4 and 9 at 45 degrees, so their span's principal axes are the
  // unit vectors e2 (variance 9) and e1 (variance 4), in that order.
  const double h = std::sqrt(0.5);
  Eigen::MatrixXd R(3, 3);
  R << 1, 0, 0,  //
      0, h, h,   //
      0, -h, h;
  const Eigen::MatrixXd before = R;
  const Eigen::Vector3d eigenvalues(16.0, 4.0, 9.0);
  rotate_gaussian_columns(R, eigenvalues, {false, true, true});

  EXPECT_EQ(R.col(0), before.col(0));
  // Up to the sign, which the caller fixes; the eigen-solver leaves a few
  // ulps of rounding.
  EXPECT_NEAR(std::abs(R(2, 1)), 1.0, 1e-12);
  EXPECT_NEAR(std::abs(R(1, 2)), 1.0, 1e-12);
  EXPECT_NEAR((R.transpose() * R - Eigen::Matrix3d::Identity()).norm(), 0.0, 1e-12);
}

TEST(GaussianRotation, OneGaussianColumnIsLeftAsItIs) {
  Eigen::MatrixXd R = Eigen::MatrixXd::Identity(2, 2);
  rotate_gaussian_columns(R, Eigen::Vector2d(1.0, 2.0), {false, true});
  EXPECT_EQ(R, Eigen::MatrixXd::Identity(2, 2));
}

}  // namespace
