#include "model/data_units.h"

#include <gtest/gtest.h>

// Fitted on the data times 2^2 = 4, a loading of 3 is 3/4 in the data's
// units, a loading variance 3/16 and an inverse one 3 x 16.
TEST(DataUnits, EachUnitTakesItsPowerOfTheScale) {
  const struct {
    QuantityUnit unit;
    double expected;
  } cases[] = {
      {QuantityUnit::kNone, 3.0},
      {QuantityUnit::kLoading, 0.75},
      {QuantityUnit::kVariance, 0.1875},
      {QuantityUnit::kInverseVariance, 48.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.unit));
    EXPECT_EQ(in_data_units(3.0, c.unit, 2), c.expected);
    const Eigen::MatrixXd m = Eigen::MatrixXd::Constant(2, 3, 3.0);
    EXPECT_EQ(in_data_units(m, c.unit, 2), Eigen::MatrixXd::Constant(2, 3, c.expected));
    // Fitted on the data times 1/4 instead: the inverse powers.
    EXPECT_EQ(in_data_units(c.expected, c.unit, -2), 3.0);
  }
}

// Data fitted as they are keep their bits, the sign of zero included.
TEST(DataUnits, ZeroExponentKeepsTheBits) {
  Eigen::MatrixXd m(1, 3);
  m << -0.0, 0.1, 1e-300;
  const Eigen::MatrixXd same = in_data_units(m, QuantityUnit::kVariance, 0);
  EXPECT_TRUE(std::signbit(same(0, 0)));
  EXPECT_EQ(same(0, 1), 0.1);
  EXPECT_EQ(same(0, 2), 1e-300);
}
