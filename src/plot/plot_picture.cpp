/*
 * Turns the plot inputs and the two computed layouts into cairo drawing calls. loadings_panel and
 * scores_panel draw nothing: each fills a Panel with texts, a scale and a function that gives a
 * cell's value, and draw_panel then draws either kind, skipping the parts whose vectors are empty.
 * draw_plot_picture writes the title and stacks the panels, using the y that the first returns to
 * place the second. The value functions refer back to the inputs and layouts, which must therefore
 * outlive the panels.
 */
#include "plot/plot_picture.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "plot/cairo_shapes.h"
#include "plot/colour_scale.h"
#include "plot/picture_text.h"
#include "plot/plot_colours.h"

namespace {

constexpr TextStyle kTitleText{14, true};
constexpr TextStyle kNameText{10, false};
constexpr int kTextDrop = 1;  // from a band's top to its label's, centring 11-unit text in 16
constexpr int kBarCaptionGap = 12;

// draw_panel indexes these vectors without checks: when not empty, counts and z0 need an entry for
// each of the K factors, and column_names one for each of the columns.
struct Panel {
  std::string heading;
  std::vector<std::string> counts;  // per factor; empty: no count column
  std::vector<double> z0;           // per factor; empty: no Z0 column
  int columns = 0;
  // Called with k from 0 to K - 1 and c from 0 to columns - 1, so never when columns is 0.
  std::function<double(int k, int c)> value;
  double scale = 1.0;
  std::vector<std::string> column_names;  // empty: none drawn
  std::string caption;
  std::string bar_caption;
};

// Integer division keeps cells on whole units. If kMaxColumns is 2000, 300 columns get 6 units
// each, while 100 columns would get 20 and are cut to kMaxCellWidth, 16. The inner max avoids a
// division by zero when there are no columns.
int cell_width(int columns) {
  return std::clamp(kMaxColumns / std::max(columns, 1), 1, kMaxCellWidth);
}

std::string title(const PlotInputs& inputs) {
  const std::string input =
      inputs.input_name.empty() ? std::string("input not recorded") : inputs.input_name;
  // A negative itr stands for an iteration that is not known; 0 is printed as a real one.
  const std::string iteration =
      inputs.itr < 0 ? std::string("iteration unknown") : "iteration " + std::to_string(inputs.itr);
  return input + ": K = " + std::to_string(inputs.LAM.rows) + ", " + iteration + ", " +
         (inputs.converged ? "converged" : "not converged");
}

void draw_colour_bar(cairo_t* cr, int y, const Panel& panel) {
  for (int x = 0; x < kBarWidth; ++x) {
    // Samples the scale at the middle of each one-unit strip, so the bar is symmetrical: x = 0
    // gives -0.995, x = 99 gives -0.005, x = 100 gives 0.005 and x = 199 gives 0.995. No strip
    // falls exactly on zero.
    const double position = (2.0 * x + 1.0) / kBarWidth - 1.0;
    fill(cr, kHeatX + x, y, 1, kBarHeight, heat_colour(position * panel.scale, panel.scale));
  }
  for (int t = 0; t <= 4; ++t) {
    const int x = kHeatX + t * kBarWidth / 4;
    // The ticks fall at 0, 50, 100, 150 and 200 units, but the bar's last strip is 199, so the
    // last tick is pulled back by one to stay under the bar. Its label keeps the unshifted x.
    fill(cr, std::min(x, kHeatX + kBarWidth - 1), y + kBarHeight, 1, 3, kInk);
    draw_label(cr,
               label_number((t / 2.0 - 1.0) * panel.scale),
               x,
               y + kBarHeight + 2,
               TextAnchor::kCentre);
  }
  draw_label(cr, panel.bar_caption, kHeatX + kBarWidth + kBarCaptionGap, y - 1, TextAnchor::kLeft);
}

// Returns the y just below the panel.
int draw_panel(cairo_t* cr, int top, int K, const Panel& panel) {
  draw_label(cr, panel.heading, kMargin, top, TextAnchor::kLeft, kHeadingText);
  const int header_y = top + kHeadingHeight;
  const int heat_y = header_y + kHeaderHeight;
  const int cell = cell_width(panel.columns);
  // With no columns the width is still one cell, which leaves the frame and the swatches in place
  // around a blank.
  const int heat_width = std::max(panel.columns, 1) * cell;
  const int heat_bottom = heat_y + K * kRowHeight;
  const int swatch_x = kHeatX + heat_width + kZ0Gap;

  draw_label(cr, "factor", kFactorRight, header_y, TextAnchor::kRight);
  if (!panel.counts.empty()) draw_label(cr, "non-zero", kCountRight, header_y, TextAnchor::kRight);
  if (!panel.z0.empty()) {
    draw_label(cr, "Z0", swatch_x + kSwatchWidth / 2.0, header_y, TextAnchor::kCentre);
  }
  // Starting one unit out and adding two to each size puts the frame around the cells, not under
  // the edge ones.
  outline(cr, kHeatX - 1, heat_y - 1, heat_width + 2, K * kRowHeight + 2, kFrame);
  for (int k = 0; k < K; ++k) {
    const int y = heat_y + k * kRowHeight;
    draw_label(cr, std::to_string(k + 1), kFactorRight, y + kTextDrop, TextAnchor::kRight);
    if (!panel.counts.empty()) {
      draw_label(cr, panel.counts[k], kCountRight, y + kTextDrop, TextAnchor::kRight);
    }
    for (int c = 0; c < panel.columns; ++c) {
      fill(cr, kHeatX + c * cell, y, cell, kRowHeight, heat_colour(panel.value(k, c), panel.scale));
    }
    if (!panel.z0.empty()) {
      const int inner_height = kRowHeight - 2 * kRowInset;
      fill(cr, swatch_x, y + kRowInset, kSwatchWidth, inner_height, weight_grey(panel.z0[k]));
      outline(cr, swatch_x, y + kRowInset, kSwatchWidth, inner_height, kFrame);
      draw_label(cr,
                 label_number(panel.z0[k]),
                 swatch_x + kSwatchWidth + 4,
                 y + kTextDrop,
                 TextAnchor::kLeft);
    }
  }

  int y = heat_bottom + kNameGap;
  if (!panel.column_names.empty()) {
    for (int c = 0; c < panel.columns; ++c) {
      // draw_upward_text is passed no colour, so the ink has to be set on cr beforehand.
      set_colour(cr, kInk);
      draw_upward_text(
          cr, panel.column_names[c], kHeatX + c * cell + cell / 2.0, y, kNameLength, kNameText);
    }
    // Without names this whole block is skipped and the caption moves up by kNameLength +
    // kNameGap, 84 units.
    y += kNameLength + kNameGap;
  }
  draw_label(cr, panel.caption, kHeatX, y, TextAnchor::kLeft);
  y += kCaptionHeight;
  draw_colour_bar(cr, y, panel);
  // For 10 factors this is top + 330 with column names and top + 246 without, so the next panel's
  // place depends on whether names were drawn.
  return y + kBarHeight + kBarLabelsHeight;
}

Panel loadings_panel(const PlotInputs& inputs, const LoadingsLayout& layout) {
  const int K = inputs.LAM.rows;
  Panel panel;
  panel.heading = "Loadings (LAM): one row per factor, one column per gene";
  for (int k = 0; k < K; ++k) {
    panel.counts.push_back(std::to_string(layout.factor_nonzero[k]));
    panel.z0.push_back(inputs.Z.at(0, k));
  }
  panel.columns = layout.columns;
  // Captures the caller's objects, not copies; the Panel must not be kept after they are gone.
  panel.value = [&inputs, &layout](int k, int c) { return column_value(inputs.LAM, layout, k, c); };
  panel.scale = layout.scale;
  // Names follow layout.order, the sorted order of the shown genes, not the input order.
  // draw_panel reads one name per column, so this relies on order holding at least as many genes
  // as there are columns.
  if (layout.columns <= kMaxNamedColumns) {
    for (const int i : layout.order) panel.column_names.push_back(inputs.gene_names[i]);
  }
  panel.caption = std::to_string(layout.order.size()) + " of " + std::to_string(inputs.LAM.cols) +
                  " genes shown, grouped by the first factor they load on";
  if (layout.left_out > 0) {
    panel.caption += "; " + std::to_string(layout.left_out) + " with every loading zero left out";
  }
  if (layout.variables_per_column > 1) {
    panel.caption += "; " + std::to_string(layout.variables_per_column) +
                     " genes per column, showing their largest |loading|";
  }
  panel.bar_caption = "loading: white is exactly 0, green NaN; full colour from " +
                      label_number(layout.scale) + ", the " + std::to_string(kScalePercentile) +
                      "th percentile of the non-zero |LAM|";
  return panel;
}

// counts and z0 stay empty, which is how draw_panel knows to leave out those two columns. Samples
// are not reordered, so their names can be taken over whole.
Panel scores_panel(const PlotInputs& inputs, const ScoresLayout& layout) {
  const int N = inputs.EX.rows;
  Panel panel;
  panel.heading = "Factor scores (EX): one row per factor, one column per sample";
  panel.columns = layout.columns;
  panel.value = [&inputs, &layout](int k, int c) { return score_value(inputs.EX, layout, k, c); };
  panel.scale = layout.scale;
  if (N <= kMaxNamedColumns) panel.column_names = inputs.sample_names;
  panel.caption = std::to_string(N) + " samples in input order";
  if (layout.samples_per_column > 1) {
    panel.caption += "; " + std::to_string(layout.samples_per_column) +
                     " samples per column, showing their largest |score|";
  }
  panel.bar_caption = "score: full colour from " + label_number(layout.scale) + ", the " +
                      std::to_string(kScalePercentile) + "th percentile of the non-zero |EX|";
  return panel;
}

}  // namespace

void draw_plot_picture(cairo_t* cr,
                       const PlotInputs& inputs,
                       const LoadingsLayout& loadings,
                       const ScoresLayout& scores) {
  // The row count comes from LAM for both panels, so EX must hold a score for each of LAM's
  // factors.
  const int K = inputs.LAM.rows;
  draw_label(cr, title(inputs), kMargin, kMargin, TextAnchor::kLeft, kTitleText);
  const int loadings_bottom =
      draw_panel(cr, kMargin + kTitleHeight, K, loadings_panel(inputs, loadings));
  draw_panel(cr, loadings_bottom + kPanelGap, K, scores_panel(inputs, scores));
}
