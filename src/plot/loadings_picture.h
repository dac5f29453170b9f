#pragma once

// Draws the loadings picture from a layout. Top to bottom, one band of
// kRowHeight pixels per factor, factor 0 at the top; left to right:
//   heat map   the loadings, one cell per layout column (wider cells when
//              there are few columns), framed in grey;
//   bar        the factor's count of non-zero loadings, as a dark bar over a
//              light track; full length is the largest count of any factor;
//   swatch     Z(0,k), the weight of the local-shrinkage component, as a grey
//              square from white (0) to black (1), outlined in grey;
// and below them a colour bar running from -scale (left) to +scale (right).
//
// Colours: an exact zero (of either sign) is white. A non-zero loading is
// blue when negative and red when positive, mixed with white in proportion
// to |value| / scale, capped at full strength, and never paler than
// kMinShade so that a tiny non-zero loading is still told apart from a zero.
// A NaN, in the heat map or in Z, is green, a colour nothing else uses.

#include "plot/loadings_layout.h"
#include "plot/plot_inputs.h"
#include "plot/rgb_image.h"

constexpr double kMinShade = 0.15;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kPositiveEnd{178, 24, 43};
constexpr Rgb kNegativeEnd{33, 102, 172};
constexpr Rgb kNotANumber{0, 170, 0};

Rgb loading_colour(double value, double scale);

// Grey level for a component weight; values outside [0, 1] are clamped.
Rgb weight_grey(double weight);

RgbImage draw_loadings_picture(const PlotInputs& inputs, const LoadingsLayout& layout);
