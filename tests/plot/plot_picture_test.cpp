#include "plot/plot_picture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/picture_file.h"
#include "plot_fixtures.h"
#include "read_png.h"
#include "support/temp_dir.h"

namespace {

PngFile render_png(const PlotInputs& inputs) {
  TempDir dir;
  const LoadingsLayout loadings = make_loadings_layout(inputs.LAM);
  const ScoresLayout scores = make_scores_layout(inputs.EX);
  write_picture(
      dir.file("p.png"),
      [&](cairo_t* cr) { draw_plot_picture(cr, inputs, loadings, scores); },
      kMargin);
  return read_png(dir.file("p.png"));
}

// Geometry of the small picture, by hand: the loadings' rows start at
// y = 10 + 26 + 20 + 16 = 72, 16 high; four shown variables in cells of
// 16 from x = 124 make a heat map 64 wide, framed one unit outside (x 123
// and 188, y 71 and 104). The Z0 swatches start at 188 + 8 = 196, 16 wide,
// inset 2 (y 74 to 85 for the first factor). Below the rows: 4 of gap, 80
// of names, 4 of gap, 18 of caption, so the colour bar runs over y 210 to
// 221 and x 124 to 323. The panel ends 16 lower, at 238; the scores panel
// starts 16 after that, so its rows start at 254 + 36 = 290, with one cell
// of 16 per sample from x = 124.
//
// Colours (plot_colours.h) by hand, share s of the end colour, the rest
// white: the colour bar's first pixel shows -0.995 of the scale (share
// 0.99575), its 100th -0.005 and its 101st +0.005 (share 0.15425), its last
// +0.995.
TEST(PlotPicture, SmallPictureHasKnownPixels) {
  const PngFile png = render_png(small_inputs());
  ASSERT_TRUE(png.ok);

  const Rgb white{255, 255, 255};
  const Rgb frame{150, 150, 150};
  const Rgb full_red{178, 24, 43};
  const Rgb half_blue{127, 167, 207};  // -1 on the scores' scale 2: share 0.575
  struct Pixel {
    const char* what;
    int x;
    int y;
    Rgb colour;
  };
  // Factors by their number from 1, variables by their index from 0; the
  // loadings columns hold variables 1, 5, 3, 2.
  const Pixel pixels[] = {
      {"factor 1, variable 1 (0.5)", 132, 80, {211, 122, 133}},
      {"its top left corner", 124, 72, {211, 122, 133}},
      {"factor 1, variable 5 (0.25)", 148, 80, {227, 171, 178}},
      {"factor 1, variable 3 (-1)", 164, 80, {33, 102, 172}},
      {"factor 1, variable 2 (0)", 180, 80, white},
      {"factor 2, variable 1 (-0.75)", 132, 96, {80, 135, 190}},
      {"factor 2, variable 5 (0)", 148, 96, white},
      {"factor 2, variable 2 (0.5), bottom right corner", 187, 103, {211, 122, 133}},
      {"frame, top left", 123, 71, frame},
      {"frame, right", 188, 80, frame},
      {"frame, bottom", 150, 104, frame},
      {"gap after frame", 189, 80, white},
      {"factor 1 swatch, Z0 0.25", 204, 80, {191, 191, 191}},
      {"factor 1 swatch outline", 196, 80, frame},
      {"above factor 1 swatch", 204, 73, white},
      {"factor 2 swatch, Z0 0.75", 204, 96, {64, 64, 64}},
      {"colour bar, first pixel", 124, 215, {34, 103, 172}},
      {"colour bar, 100th pixel", 223, 215, {221, 231, 242}},
      {"colour bar, 101st pixel", 224, 215, {243, 219, 222}},
      {"colour bar, last pixel", 323, 215, {178, 25, 44}},
      {"right of the colour bar", 325, 215, white},
      {"scores, factor 1, sample 1 (2)", 132, 298, full_red},
      {"scores, factor 1, sample 2 (0)", 148, 298, white},
      {"scores, factor 1, sample 3 (-1)", 164, 298, half_blue},
      {"scores, factor 2, sample 1 (-1)", 132, 314, half_blue},
      {"scores, factor 2, sample 2 (0.5)", 148, 314, {227, 171, 178}},
      {"scores, factor 2, sample 3 (2)", 164, 314, full_red},
      {"scores frame, right", 172, 314, frame},
  };
  for (const Pixel& p : pixels) {
    SCOPED_TRACE(p.what);
    const Rgb got = png.at(p.x, p.y);
    EXPECT_EQ(got, p.colour) << int(got.r) << "," << int(got.g) << "," << int(got.b);
  }
}

TEST(PlotPicture, HeatMapWidthFollowsShownVariables) {
  struct Case {
    int P;
    int shown;
    int heat_width;
  };
  const Case cases[] = {
      {1, 1, 16},        // widest cell: 16
      {200, 200, 2000},  // cells of 10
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
    inputs.EX = result_matrix(1, 1, {1});
    inputs.gene_names = numbered_names(c.P);
    inputs.sample_names = numbered_names(1);
    const PngFile png = render_png(inputs);
    ASSERT_TRUE(png.ok);
    // The only row is y 72 to 87, the heat map starts at x = 124.
    const Rgb last_cell = c.shown > 0 ? Rgb{178, 24, 43} : Rgb{255, 255, 255};
    EXPECT_EQ(png.at(124 + c.heat_width - 1, 80), last_cell);
    EXPECT_EQ(png.at(124 + c.heat_width, 80), (Rgb{150, 150, 150}));
  }
}

}  // namespace
