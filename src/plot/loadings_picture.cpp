/*
 * Paints the loadings as a heat map with one row per factor, and beside each row a bar for its
 * non-zero count and a grey swatch for its weight in row 0 of Z. Positions are worked out from
 * left to right and top to bottom before the image is created, so its size follows from them.
 * Cells and legend share loading_colour and the layout's scale, which keeps the legend true to the
 * map.
 */
#include "plot/loadings_picture.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMargin = 8;
constexpr int kRowHeight = 16;
constexpr int kMaxCellWidth = 16;
constexpr int kPanelGap = 8;
constexpr int kBarWidth = 100;
constexpr int kSwatchGap = 4;
constexpr int kSwatchWidth = 16;
constexpr int kRowInset = 2;  // blank pixels above and below a bar or swatch
constexpr int kLegendGap = 8;
constexpr int kLegendHeight = 12;
constexpr Rgb kFrame{150, 150, 150};
constexpr Rgb kBar{64, 64, 64};
constexpr Rgb kTrack{232, 232, 232};

// Blends from white at share 0 to the end colour at share 1: an end of 55 at share 0.5 gives 155.
std::uint8_t mix(std::uint8_t end, double share) {
  return static_cast<std::uint8_t>(std::lround(255.0 + (end - 255.0) * share));
}

// The frame lies inside the w by h box, so it covers the box's own edge pixels.
void outline(RgbImage& image, int x, int y, int w, int h, Rgb colour) {
  image.fill(x, y, w, 1, colour);
  image.fill(x, y + h - 1, w, 1, colour);
  image.fill(x, y, 1, h, colour);
  image.fill(x + w - 1, y, 1, h, colour);
}

}  // namespace

Rgb loading_colour(double value, double scale) {
  if (std::isnan(value)) return kNotANumber;
  if (value == 0.0) return kWhite;
  // Magnitudes beyond the scale, infinities included, are capped at full strength.
  const double strength = std::min(std::fabs(value) / scale, 1.0);
  // Starting at kMinShade rather than 0 sets the faintest non-zero loading apart from the white of
  // an exact zero.
  const double share = kMinShade + (1.0 - kMinShade) * strength;
  const Rgb end = value > 0.0 ? kPositiveEnd : kNegativeEnd;
  return Rgb{mix(end.r, share), mix(end.g, share), mix(end.b, share)};
}

Rgb weight_grey(double weight) {
  if (std::isnan(weight)) return kNotANumber;
  // Weight 0 is white and 1 is black; 0.25 gives level 191.
  const std::uint8_t level =
      static_cast<std::uint8_t>(std::lround(255.0 * (1.0 - std::clamp(weight, 0.0, 1.0))));
  return Rgb{level, level, level};
}

RgbImage draw_loadings_picture(const PlotInputs& inputs, const LoadingsLayout& layout) {
  const ResultMatrix& LAM = inputs.LAM;
  const int K = LAM.rows;
  // With every variable left out there is nothing to colour, but the bars
  // and swatches still say why; one blank cell keeps the frame visible.
  const int columns = std::max(layout.columns, 1);
  // Few columns are widened to fill the picture: 300 columns get 6 pixels each, 50 stop at the
  // limit of 16, and 2000 get 1.
  const int cell_width = std::clamp(kMaxColumns / columns, 1, kMaxCellWidth);
  const int heat_x = kMargin;
  const int heat_y = kMargin;
  const int heat_width = columns * cell_width;
  const int heat_height = K * kRowHeight;
  const int bar_x = heat_x + heat_width + kPanelGap;
  const int swatch_x = bar_x + kBarWidth + kSwatchGap;
  const int content_right = swatch_x + kSwatchWidth;
  const int legend_y = heat_y + heat_height + kLegendGap;

  RgbImage image(content_right + kMargin, legend_y + kLegendHeight + kMargin, kWhite);
  // One pixel larger on each side, so the frame surrounds the cells without covering them.
  outline(image, heat_x - 1, heat_y - 1, heat_width + 2, heat_height + 2, kFrame);

  const int max_count =
      *std::max_element(layout.factor_nonzero.begin(), layout.factor_nonzero.end());
  for (int k = 0; k < K; ++k) {
    const int y = heat_y + k * kRowHeight;
    // Uses layout.columns, not the raised count, so the placeholder cell of an empty map stays
    // background white.
    for (int c = 0; c < layout.columns; ++c) {
      image.fill(heat_x + c * cell_width,
                 y,
                 cell_width,
                 kRowHeight,
                 loading_colour(column_value(LAM, layout, k, c), layout.scale));
    }

    const int inner_height = kRowHeight - 2 * kRowInset;
    image.fill(bar_x, y + kRowInset, kBarWidth, inner_height, kTrack);
    const int count = layout.factor_nonzero[k];
    // A positive count also means max_count is positive, so the division below is never by zero.
    if (count > 0) {
      // At least one pixel, so a factor with a single loading left is not
      // drawn like an empty one.
      const long long scaled = (2LL * count * kBarWidth + max_count) / (2LL * max_count);
      // The scaled length is rounded to nearest: 3 of at most 8 gives 608 / 16 = 38 pixels, while
      // 1 of 1000 gives 0 and is raised to 1.
      const int length = std::max(1, static_cast<int>(scaled));
      image.fill(bar_x, y + kRowInset, length, inner_height, kBar);
    }

    image.fill(swatch_x, y + kRowInset, kSwatchWidth, inner_height, weight_grey(inputs.Z.at(0, k)));
    outline(image, swatch_x, y + kRowInset, kSwatchWidth, inner_height, kFrame);
  }

  const int legend_width = content_right - heat_x;
  for (int x = 0; x < legend_width; ++x) {
    // Samples at pixel centres, running from negative on the left to positive on the right: a
    // width of 4 would give -0.75, -0.25, 0.25 and 0.75.
    const double position = (2.0 * x + 1.0) / legend_width - 1.0;
    image.fill(heat_x + x,
               legend_y,
               1,
               kLegendHeight,
               loading_colour(position * layout.scale, layout.scale));
  }
  return image;
}
