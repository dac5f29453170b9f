#pragma once

// Draws the picture of a result directory: a title, then two panels, the
// loadings above the factor scores. Both panels give a row to each factor,
// factor 1 at the top, so a factor's genes and its samples read along the
// same line. Units are PNG pixels (PDF and SVG points). Cells, frames and
// swatches sit on whole units, so that each cell of a PNG is one exact
// colour (plot_colours.h) and tests can find it by hand.
//
// Title, from kMargin: the input's file name, K, the iteration and whether
// the fit converged.
//
// Each panel, top to bottom: a heading line (kHeadingHeight); a line of
// column headers (kHeaderHeight); one band of kRowHeight per factor; after
// kNameGap, when there are at most kMaxNamedColumns columns, the name of
// each column's gene or sample, reading upwards from kNameLength below
// (then another kNameGap); a caption line (kCaptionHeight) that says what
// the columns hold; a colour bar of kBarWidth by kBarHeight from -scale
// (left) to +scale (right), with -scale, -scale/2, 0, scale/2 and scale
// written below it (kBarLabelsHeight) and its caption at its right. The
// scores panel starts kPanelGap below the loadings panel.
//
// Left to right in a band: the factor's number, right-aligned at
// kFactorRight; in the loadings panel, its count of non-zero loadings,
// right-aligned at kCountRight; the heat map from kHeatX, one cell per
// layout column, kMaxColumns / columns units wide (within 1 and
// kMaxCellWidth), framed in grey one unit outside;
// in the loadings panel, kZ0Gap after the heat map, Z(0,k), the weight of
// the local-shrinkage component, as a grey square kSwatchWidth wide, inset
// kRowInset from the band and outlined in grey, with its value beside it.
// With every gene left out there is nothing to colour, but one blank cell
// keeps the frame, and the counts and swatches still say why.

#include <cairo.h>

#include "plot/loadings_layout.h"
#include "plot/plot_inputs.h"
#include "plot/scores_layout.h"

constexpr int kMargin = 10;
constexpr int kTitleHeight = 26;
constexpr int kHeadingHeight = 20;
constexpr int kHeaderHeight = 16;
constexpr int kRowHeight = 16;
constexpr int kFactorRight = 50;
constexpr int kCountRight = 114;
constexpr int kHeatX = 124;
constexpr int kMaxCellWidth = 16;
constexpr int kZ0Gap = 8;
constexpr int kSwatchWidth = 16;
constexpr int kRowInset = 2;
constexpr int kNameGap = 4;
constexpr int kNameLength = 80;
constexpr int kMaxNamedColumns = 100;
constexpr int kCaptionHeight = 18;
constexpr int kBarWidth = 200;
constexpr int kBarHeight = 12;
constexpr int kBarLabelsHeight = 16;
constexpr int kPanelGap = 16;

// Draws on `cr` from (0, 0) on a transparent page; the caller sizes the
// page from the ink drawn and adds kMargin at the right and the bottom.
void draw_plot_picture(cairo_t* cr,
                       const PlotInputs& inputs,
                       const LoadingsLayout& loadings,
                       const ScoresLayout& scores);
