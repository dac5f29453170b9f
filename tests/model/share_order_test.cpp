/*
 * Pins down how order_by_share ranks shares, with ties kept in input order and NaN last, and how
 * the total accumulates.
 */
#include "model/share_order.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(OrderByShare, LargestFirstWithRunningTotal) {
  const ShareOrder result = order_by_share({0.125, 0.5, std::nan(""), 0.25, 0.125});
  EXPECT_EQ(result.order, (std::vector<int>{1, 3, 0, 4, 2}));
  ASSERT_EQ(result.cumulative.size(), 5u);
  // Sums of these binary fractions are exact, so EXPECT_EQ needs no tolerance.
  EXPECT_EQ(result.cumulative[0], 0.5);
  EXPECT_EQ(result.cumulative[1], 0.75);
  EXPECT_EQ(result.cumulative[2], 0.875);
  EXPECT_EQ(result.cumulative[3], 1.0);
  EXPECT_TRUE(std::isnan(result.cumulative[4]));
  EXPECT_TRUE(order_by_share({}).order.empty());
}

}  // namespace
