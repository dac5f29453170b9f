#include "plot/loadings_picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "plot_fixtures.h"

namespace {

// Expected colours are worked out by hand from the colour rule: a loading v
// on scale s takes the share 0.15 + 0.85 * min(|v| / s, 1) of the end colour
// red (178, 24, 43) or blue (33, 102, 172), the rest white, rounded.
TEST(LoadingsPicture, LoadingColoursFollowSignAndMagnitude) {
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
    const Rgb got = loading_colour(c.value, c.scale);
    EXPECT_EQ(got, c.colour) << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(LoadingsPicture, WeightGreyRunsFromWhiteToBlack) {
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

PlotInputs small_inputs() {
  PlotInputs inputs;
  inputs.LAM = small_loadings();
  inputs.Z = result_matrix(2,
                           2,
                           {0.25,
                            0.75,  //
                            0.75,
                            0.25});
  return inputs;
}

// Geometry of the small picture, by hand: margin 8; four shown variables in
// cells of 16 px make a heat map 64 wide, two factor rows of 16 make it 32
// high, framed one pixel outside; bars start at 8 + 64 + 8 = 80 and are 100
// long; swatches start at 80 + 100 + 4 = 184 and are 16 wide; the colour bar
// starts at y = 8 + 32 + 8 = 48, is 12 high and spans x 8 to 199. Width
// 184 + 16 + 8 = 208, height 48 + 12 + 8 = 68.
TEST(LoadingsPicture, SmallPictureHasKnownPixels) {
  const PlotInputs inputs = small_inputs();
  const RgbImage image = draw_loadings_picture(inputs, make_loadings_layout(inputs.LAM));
  ASSERT_EQ(image.width, 208);
  ASSERT_EQ(image.height, 68);

  const Rgb white{255, 255, 255};
  const Rgb frame{150, 150, 150};
  const Rgb bar{64, 64, 64};
  const Rgb track{232, 232, 232};
  struct Pixel {
    const char* what;
    int x;
    int y;
    Rgb colour;
  };
  // Column order: variables 1, 5, 3, 2.
  const Pixel pixels[] = {
      {"factor 0, variable 1 (0.5)", 16, 16, {211, 122, 133}},
      {"its top left corner", 8, 8, {211, 122, 133}},
      {"factor 0, variable 5 (0.25)", 32, 16, {227, 171, 178}},
      {"factor 0, variable 3 (-1)", 48, 16, {33, 102, 172}},
      {"factor 0, variable 2 (0)", 64, 16, white},
      {"factor 1, variable 1 (-0.75)", 16, 32, {80, 135, 190}},
      {"factor 1, variable 5 (0)", 32, 32, white},
      {"factor 1, variable 3 (0)", 48, 32, white},
      {"factor 1, variable 2 (0.5), bottom right corner", 71, 39, {211, 122, 133}},
      {"frame, top left", 7, 7, frame},
      {"frame, right", 72, 20, frame},
      {"frame, bottom", 30, 40, frame},
      {"gap after frame", 73, 20, white},
      {"factor 0 bar start (3 of 3)", 80, 10, bar},
      {"factor 0 bar end", 179, 21, bar},
      {"above factor 0 bar", 80, 9, white},
      {"factor 1 bar end (2 of 3: 67 px)", 146, 30, bar},
      {"factor 1 track after bar", 147, 30, track},
      {"factor 1 track end", 179, 30, track},
      {"factor 0 swatch, Z0 0.25", 190, 15, {191, 191, 191}},
      {"factor 0 swatch outline", 184, 15, frame},
      {"factor 1 swatch, Z0 0.75", 190, 31, {64, 64, 64}},
      {"above colour bar", 8, 47, white},
      {"below colour bar", 8, 60, white},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(p.what);
    const Rgb got = image.at(p.x, p.y);
    EXPECT_EQ(got, p.colour) << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }

  // The colour bar runs from strong blue at the left to strong red at the
  // right, pale in the middle.
  const Rgb left = image.at(8, 50);
  const Rgb right = image.at(199, 50);
  const Rgb middle = image.at(8 + 96, 50);
  EXPECT_LT(left.r, 40);
  EXPECT_GT(left.b, 165);
  EXPECT_GT(right.r, 175);
  EXPECT_LT(right.g, 30);
  EXPECT_GT(middle.r, 200);
  EXPECT_GT(middle.b, 200);
}

TEST(LoadingsPicture, HeatMapWidthFollowsShownVariables) {
  struct Case {
    int P;
    int shown;
    int heat_width;  // 144 px of margins and side panels come on top
  };
  const Case cases[] = {
      {1, 1, 16},        // widest cell: 16 px
      {200, 200, 2000},  // 10 px cells
      {1500, 1500, 1500},
      {2001, 2001, 1001},  // two variables per column
      {20000, 20000, 2000},
      {5, 0, 16},  // nothing shown: one blank cell keeps the frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.P);
    PlotInputs inputs;
    std::vector<double> row(c.P, 0.0);
    for (int i = 0; i < c.shown; ++i) row[i] = 1.0;
    inputs.LAM = result_matrix(1, c.P, row);
    inputs.Z = result_matrix(2, 1, {1, 0});
    const RgbImage image = draw_loadings_picture(inputs, make_loadings_layout(inputs.LAM));
    EXPECT_EQ(image.width, c.heat_width + 144);
    EXPECT_EQ(image.height, 8 + 16 + 8 + 12 + 8);
  }
}

}  // namespace
