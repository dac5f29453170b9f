#include "plot/plot_colours.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Expected colours are worked out by hand from the colour rule: a value v
// on scale s takes the share 0.15 + 0.85 * min(|v| / s, 1) of the end colour
// red (178, 24, 43) or blue (33, 102, 172), the rest white, rounded.
TEST(PlotColours, HeatColoursFollowSignAndMagnitude) {
  struct Case {
    double value;
    double scale;
    Rgb colour;
  };
  const Case cases[] = {
      {0.0, 1.0, {255, 255, 255}},
      {-0.0, 1.0, {255, 255, 255}},
      {std::nan(""), 1.0, {0, 170, 0}},
      {1.0, 1.0, {178, 24, 43}},
      {-1.0, 1.0, {33, 102, 172}},
      {5.0, 1.0, {178, 24, 43}},  // beyond the scale: capped
      {INFINITY, 1.0, {178, 24, 43}},
      {-INFINITY, 1.0, {33, 102, 172}},
      {0.5, 1.0, {211, 122, 133}},  // share 0.575
      {1.0, 2.0, {211, 122, 133}},
      {0.25, 1.0, {227, 171, 178}},     // share 0.3625
      {-0.75, 1.0, {80, 135, 190}},     // share 0.7875
      {1e-300, 1.0, {243, 220, 223}},   // share 0.15: tinted, not white
      {-1e-300, 1.0, {222, 232, 243}},  // share 0.15
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " on scale " << c.scale);
    const Rgb got = heat_colour(c.value, c.scale);
    EXPECT_EQ(got, c.colour) << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(PlotColours, WeightGreyRunsFromWhiteToBlack) {
  struct Case {
    double weight;
    Rgb colour;
  };
  const Case cases[] = {
      {0.0, {255, 255, 255}},
      {1.0, {0, 0, 0}},
      {0.25, {191, 191, 191}},  // 255 * 0.75 = 191.25
      {0.75, {64, 64, 64}},     // 255 * 0.25 = 63.75
      {1.5, {0, 0, 0}},
      {-0.5, {255, 255, 255}},
      {std::nan(""), {0, 170, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.weight);
    EXPECT_EQ(weight_grey(c.weight), c.colour);
  }
}

}  // namespace
