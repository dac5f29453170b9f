/*
 * Draws the report's pictures on a cairo context, with y growing downward. In the three maps the
 * rows are factors by rank, kRow high, with their labels in the first kLabelWidth units;
 * draw_factor_panel instead sets one factor's scores beside its top loadings. Ranks index
 * tables.factors, while a factor's own index addresses the matrices: EX by sample and factor, LAM
 * by factor and gene. Nothing is kept between calls. draw_sample_map expects an annotation of
 * groups, as sample_map_annotation picks it, or a negative number for none.
 */
#include "plot/report_pictures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "plot/cairo_shapes.h"
#include "plot/colour_scale.h"
#include "plot/loadings_layout.h"
#include "plot/picture_text.h"
#include "plot/plot_colours.h"
#include "plot/scores_layout.h"

namespace {

constexpr Rgb kGuide{220, 220, 220};
constexpr TextStyle kSmallText{10, false};
constexpr int kRow = 16;
constexpr int kLabelWidth = 80;  // factor labels at the left of a map
constexpr int kNameLength = 110;
constexpr int kPlotHeight = 150;
constexpr double kFullTurn = 6.283185307179586;  // radians, for a point's circle
// A colour-blind-safe palette for groups (Okabe and Ito), then greys.
constexpr Rgb kGroupColours[] = {{230, 159, 0},
                                 {86, 180, 233},
                                 {0, 158, 115},
                                 {240, 228, 66},
                                 {0, 114, 178},
                                 {213, 94, 0},
                                 {204, 121, 167},
                                 {0, 0, 0},
                                 {120, 120, 120},
                                 {190, 190, 190}};
constexpr Rgb kMissingGroup{255, 255, 255};

// A negative level, a sample without a group, is white. Past the tenth group the colours repeat:
// level 10 gives 10 % 10 = 0, the orange of level 0.
Rgb group_colour(int level) {
  if (level < 0) return kMissingGroup;
  constexpr int count = sizeof kGroupColours / sizeof kGroupColours[0];
  return kGroupColours[level % count];
}

std::string factor_label(int factor) { return "factor " + std::to_string(factor + 1); }

// A block of cells as one image, painted at its own size: in an SVG a
// single embedded picture rather than a rectangle per cell, which keeps a
// map of thousands of samples small.
void draw_cells(cairo_t* cr,
                int x,
                int y,
                int columns,
                int rows,
                int cell_width,
                int cell_height,
                const std::function<Rgb(int row, int column)>& colour) {
  if (columns <= 0 || rows <= 0) return;
  const int width = columns * cell_width;
  const int height = rows * cell_height;
  // The unique_ptr releases the surface on the early return as well; cairo_set_source_surface
  // takes a reference of its own.
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height), &cairo_surface_destroy);
  // cairo asks for a flush before the pixels are touched directly and for mark_dirty afterwards,
  // so that it does not work from a stale copy.
  cairo_surface_flush(image.get());
  unsigned char* data = cairo_image_surface_get_data(image.get());
  const int stride = cairo_image_surface_get_stride(image.get());
  // The pointer is null when cairo could not create the image, for example at a size beyond its
  // limits; the block is then left out.
  if (data == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const Rgb rgb = colour(r, c);
      // RGB24 keeps a pixel in a 32-bit word with red in bits 16 to 23, green in 8 to 15 and blue
      // in 0 to 7: 230, 159, 0 becomes 0xE69F00.
      const std::uint32_t pixel = (static_cast<std::uint32_t>(rgb.r) << 16) |
                                  (static_cast<std::uint32_t>(rgb.g) << 8) | rgb.b;
      for (int v = 0; v < cell_height; ++v) {
        // stride counts bytes, not pixels, so the line is found on the byte pointer before the
        // cast.
        auto* line = reinterpret_cast<std::uint32_t*>(data + (r * cell_height + v) * stride);
        std::fill(line + c * cell_width, line + (c + 1) * cell_width, pixel);
      }
    }
  }
  cairo_surface_mark_dirty(image.get());
  cairo_save(cr);
  cairo_set_source_surface(cr, image.get(), x, y);
  // Nearest filtering keeps the cell edges sharp when the image is scaled; a smoothing filter
  // would blend neighbouring cells.
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, width, height);
  cairo_fill(cr);
  cairo_restore(cr);
  outline(cr, x - 1, y - 1, width + 2, height + 2, kFrame);
}

// y must be the top that the caller gives its cells, since labels and cells meet only through rank
// times kRow.
void draw_factor_labels(cairo_t* cr, const ReportTables& tables, int y) {
  for (std::size_t r = 0; r < tables.factors.size(); ++r) {
    draw_label(cr,
               factor_label(tables.factors[r].factor),
               kLabelWidth - 6,
               y + static_cast<int>(r) * kRow + 1,
               TextAnchor::kRight);
  }
}

void draw_effect_bar(cairo_t* cr, int x, int y, const std::string& caption) {
  constexpr int kWidth = 160;
  for (int c = 0; c < kWidth; ++c) {
    // Takes the centre of each one-unit step: c = 0 gives 1/160 - 1 = -0.99375 and c = 159 gives
    // +0.99375, so the bar is symmetric about 0.
    const double position = (2.0 * c + 1.0) / kWidth - 1.0;
    fill(cr, x + c, y, 1, 10, heat_colour(position, 1.0));
  }
  draw_label(cr, "-1", x, y + 12, TextAnchor::kCentre, kSmallText);
  draw_label(cr, "0", x + kWidth / 2, y + 12, TextAnchor::kCentre, kSmallText);
  draw_label(cr, "+1", x + kWidth, y + 12, TextAnchor::kCentre, kSmallText);
  draw_label(cr, caption, x + kWidth + 16, y - 2, TextAnchor::kLeft, kSmallText);
}

struct Quartiles {
  double low = 0, q1 = 0, median = 0, q3 = 0, high = 0;
};

// Quartiles by linear interpolation between order statistics (R's default,
// type 7); the whiskers reach the furthest points within 1.5 box lengths.
Quartiles quartiles(std::vector<double> values) {
  // values is a copy, so the caller's order survives the sort. It must hold at least one value, as
  // size() - 1 below would wrap around for none; draw_factor_scores calls this only for groups
  // with members.
  std::sort(values.begin(), values.end());
  // For 1, 2, 3, 4 and q = 0.25, h is 0.75 and the result 1 + 0.75 * (2 - 1) = 1.75. The min keeps
  // above inside the vector when below is already the last position, as with a single value.
  const auto at = [&](double q) {
    const double h = (static_cast<double>(values.size()) - 1.0) * q;
    const std::size_t below = static_cast<std::size_t>(std::floor(h));
    const std::size_t above = std::min(below + 1, values.size() - 1);
    return values[below] + (h - std::floor(h)) * (values[above] - values[below]);
  };
  Quartiles q;
  q.q1 = at(0.25);
  q.median = at(0.5);
  q.q3 = at(0.75);
  const double reach = 1.5 * (q.q3 - q.q1);
  // The whiskers start at the box edges, so they cannot end inside the box. For 1, 2, 3, 4, 100
  // the box is 2 to 4 and reach is 3; points from -1 to 7 count, which gives whiskers at 1 and 4.
  q.low = q.q1;
  q.high = q.q3;
  for (const double v : values) {
    if (v >= q.q1 - reach) q.low = std::min(q.low, v);
    if (v <= q.q3 + reach) q.high = std::max(q.high, v);
  }
  return q;
}

// A spread of points across a box that looks random but is the same on
// every run: the fractional parts of multiples of the golden ratio.
double jitter(int n) {
  // The result lies from -0.5 up to, but not including, 0.5: n = 1 gives about 0.118 and n = 2
  // about -0.264.
  const double golden = 0.6180339887498949;
  const double v = n * golden;
  return v - std::floor(v) - 0.5;
}

struct Axis {
  double low = 0.0;
  double high = 1.0;
  int top = 0;
  int height = kPlotHeight;
  // Larger values get a smaller y: with top 40, height 150 and a range of 0 to 1, the value 1
  // lands on 40, 0.5 on 115 and 0 on 190. value must be finite, and high must differ from low,
  // which score_axis sees to.
  int y(double value) const {
    return top + static_cast<int>(std::lround((high - value) / (high - low) * height));
  }
};

// The range of the finite values with 5 percent of it added at both ends: 2 and 4 give 1.9 to 4.1.
// An infinity is skipped, as it would leave no usable range.
Axis score_axis(const std::vector<double>& values, int top) {
  Axis axis;
  axis.top = top;
  double low = 0.0;
  double high = 0.0;
  bool first = true;
  for (const double v : values) {
    if (!std::isfinite(v)) continue;
    low = first ? v : std::min(low, v);
    high = first ? v : std::max(high, v);
    first = false;
  }
  // A single distinct value, or no finite one, has no spread and would make Axis::y divide by
  // zero. A constant 3 becomes 2 to 4 and, once padded, 1.9 to 4.1.
  if (!(high > low)) {
    low -= 1.0;
    high += 1.0;
  }
  const double pad = (high - low) * 0.05;
  axis.low = low - pad;
  axis.high = high + pad;
  return axis;
}

void draw_value_axis(cairo_t* cr, const Axis& axis, int x, int width) {
  for (int t = 0; t <= 4; ++t) {
    const double value = axis.low + (axis.high - axis.low) * t / 4.0;
    const int y = axis.y(value);
    fill(cr, x, y, width, 1, kGuide);
    draw_label(cr, label_number(value), x - 4, y - 7, TextAnchor::kRight, kSmallText);
  }
  if (axis.low < 0.0 && axis.high > 0.0) fill(cr, x, axis.y(0.0), width, 1, kFrame);
}

}  // namespace

// Considers only the best rows of group annotations, since the sample map needs levels and names
// to order by. The smallest p wins, a tie keeps the earlier row, and -1 says that there is no such
// row.
int sample_map_annotation(const ReportInputs& inputs, const ReportTables& tables) {
  const Association* strongest = nullptr;
  for (const Association& row : tables.associations) {
    if (!row.best || inputs.annotations[static_cast<std::size_t>(row.annotation)].numeric) continue;
    if (strongest == nullptr || row.p < strongest->p) strongest = &row;
  }
  return strongest == nullptr ? -1 : strongest->annotation;
}

void draw_association_map(cairo_t* cr, const ReportInputs& inputs, const ReportTables& tables) {
  // Columns: the tests, in the order of the table; row k of a column is
  // found by factor.
  struct Column {
    std::string name;
    std::vector<const Association*> by_rank;
  };
  std::vector<Column> columns;
  for (const Association& row : tables.associations) {
    const std::string name = test_name(inputs, row);
    // A new column starts whenever the name differs from that of the last column, so the rows of
    // one test must follow each other.
    if (columns.empty() || columns.back().name != name) {
      // by_rank starts out with null pointers, so a factor without a row for this test stays null
      // and is painted in kGuide below. The pointers lead into tables.associations, which outlives
      // this call.
      columns.push_back(Column{name, std::vector<const Association*>(tables.factors.size())});
    }
    // tables.rank turns the row's factor into its place in tables.factors, so that the cell lines
    // up with its label.
    columns.back()
        .by_rank[static_cast<std::size_t>(tables.rank[static_cast<std::size_t>(row.factor)])] =
        &row;
  }
  constexpr int kCell = 18;
  const int top = 0;
  const int K = static_cast<int>(tables.factors.size());
  const int names = top + K * kRow + 4;
  draw_factor_labels(cr, tables, top);
  for (std::size_t c = 0; c < columns.size(); ++c) {
    const int x = kLabelWidth + static_cast<int>(c) * kCell;
    set_colour(cr, kInk);
    draw_upward_text(cr, columns[c].name, x + kCell / 2.0, names, kNameLength, kSmallText);
    for (int r = 0; r < K; ++r) {
      const Association* row = columns[c].by_rank[static_cast<std::size_t>(r)];
      const int y = top + r * kRow;
      // The scale is fixed at 1, the bound of both effect measures, so colours compare across
      // columns and match the effect bar.
      const Rgb colour = row == nullptr ? kGuide : heat_colour(row->effect, 1.0);
      fill(cr, x, y, kCell, kRow, colour);
      if (row != nullptr && row->best) {
        outline(cr, x, y, kCell, kRow, kInk);
        outline(cr, x + 1, y + 1, kCell - 2, kRow - 2, kInk);
      }
      if (row != nullptr && row->p_adjusted < kMarkedP) {
        fill(cr, x + kCell / 2 - 1, y + kRow / 2 - 1, 3, 3, kInk);
      }
    }
  }
  const int width = static_cast<int>(columns.size()) * kCell;
  outline(cr, kLabelWidth - 1, top - 1, width + 2, K * kRow + 2, kFrame);
  draw_effect_bar(cr,
                  kLabelWidth,
                  names + kNameLength + 8,
                  "effect: 2AUC-1 of a group against the rest, or the rank correlation; "
                  "framed: the annotation's best factor; dot: adjusted p below 0.05");
}

namespace {

// Returns the right edge of what it drew.
int draw_factor_scores(cairo_t* cr,
                       const ReportInputs& inputs,
                       const ReportTables& tables,
                       int rank) {
  const ReportFactor& factor = tables.factors[static_cast<std::size_t>(rank)];
  const int k = factor.factor;
  const int N = inputs.plot.EX.rows;
  std::vector<double> scores(static_cast<std::size_t>(N));
  for (int j = 0; j < N; ++j) scores[static_cast<std::size_t>(j)] = inputs.plot.EX.at(j, k);
  // With a negative best, both pointers are null, and the panel shows the samples as one group
  // without a line on the best test.
  const Association* best =
      factor.best < 0 ? nullptr : &tables.associations[static_cast<std::size_t>(factor.best)];
  const Annotation* annotation =
      best == nullptr ? nullptr : &inputs.annotations[static_cast<std::size_t>(best->annotation)];
  const int left = 50;
  const Axis axis = score_axis(scores, 40);
  draw_label(cr,
             factor_label(k) + (annotation == nullptr ? std::string(": scores")
                                                      : ": scores by " + annotation->name),
             0,
             0,
             TextAnchor::kLeft,
             kHeadingText);
  if (best != nullptr) {
    draw_label(cr,
               "best: " + test_name(inputs, *best) + ", effect " + label_number(best->effect) +
                   ", adjusted p " + label_number(best->p_adjusted),
               0,
               17,
               TextAnchor::kLeft,
               kSmallText);
  }

  if (annotation != nullptr && annotation->numeric) {
    // Against the numbers, on their own axis.
    const Axis numbers = score_axis(annotation->values, 0);
    constexpr int kWidth = 240;
    draw_value_axis(cr, axis, left, kWidth);
    // Rounds N / kMaxPoints up, so that at most kMaxPoints points are drawn: N equal to kMaxPoints
    // gives a step of 1, one sample more gives 2.
    const int step = static_cast<int>((static_cast<std::size_t>(N) + kMaxPoints - 1) / kMaxPoints);
    for (int j = 0; j < N; j += step) {
      const double v = annotation->values[static_cast<std::size_t>(j)];
      if (std::isnan(v) || !std::isfinite(scores[static_cast<std::size_t>(j)])) continue;
      // score_axis serves here for the horizontal direction, with only its low and high in use.
      // Through the padding the smallest number lands at 0.05 / 1.1 of the width, 11 units in from
      // the left edge.
      const double share = (v - numbers.low) / (numbers.high - numbers.low);
      const int x = left + static_cast<int>(std::lround(share * kWidth));
      // Without a new sub-path cairo would join each circle to the one before by a straight line,
      // since all of them lie in one path that is filled after the loop.
      cairo_new_sub_path(cr);
      cairo_arc(cr, x, axis.y(scores[static_cast<std::size_t>(j)]), 2.5, 0, kFullTurn);
    }
    set_colour(cr, kPositiveEnd);
    cairo_fill(cr);
    const int bottom = axis.top + axis.height;
    draw_label(cr, label_number(numbers.low), left, bottom + 4, TextAnchor::kLeft, kSmallText);
    draw_label(
        cr, label_number(numbers.high), left + kWidth, bottom + 4, TextAnchor::kRight, kSmallText);
    draw_label(
        cr, annotation->name, left + kWidth / 2, bottom + 4, TextAnchor::kCentre, kSmallText);
    return left + kWidth;
  }

  // Groups: those of the annotation, or all samples as one.
  std::vector<std::string> names =
      annotation == nullptr ? std::vector<std::string>{"all samples"} : annotation->names;
  std::vector<std::vector<int>> members(names.size());
  for (int j = 0; j < N; ++j) {
    const int level = annotation == nullptr ? 0 : annotation->levels[static_cast<std::size_t>(j)];
    // Samples without a group or without a finite score are left out, so the count beside a
    // group's name is that of the samples behind its box.
    if (level >= 0 && std::isfinite(scores[static_cast<std::size_t>(j)])) {
      members[static_cast<std::size_t>(level)].push_back(j);
    }
  }
  constexpr int kGroupWidth = 56;
  const int width = static_cast<int>(names.size()) * kGroupWidth;
  draw_value_axis(cr, axis, left, width);
  for (std::size_t g = 0; g < names.size(); ++g) {
    const int centre = left + static_cast<int>(g) * kGroupWidth + kGroupWidth / 2;
    const Rgb colour = annotation == nullptr ? kPositiveEnd : group_colour(static_cast<int>(g));
    if (!members[g].empty()) {
      // values runs parallel to members[g], and quartiles sorts only its own copy; the points
      // below rely on that when they read values[n].
      std::vector<double> values;
      for (const int j : members[g]) values.push_back(scores[static_cast<std::size_t>(j)]);
      const Quartiles q = quartiles(values);
      const int box = 36;
      // The higher value has the smaller y, hence y of low minus y of high as the height. The 1
      // added keeps something visible when both coincide.
      fill(cr, centre, axis.y(q.high), 1, axis.y(q.low) - axis.y(q.high) + 1, kFrame);
      fill(cr, centre - box / 2, axis.y(q.q3), box, axis.y(q.q1) - axis.y(q.q3) + 1, kGuide);
      outline(cr, centre - box / 2, axis.y(q.q3), box, axis.y(q.q1) - axis.y(q.q3) + 1, kFrame);
      fill(cr, centre - box / 2, axis.y(q.median), box, 2, kInk);
      // Beyond kMaxPoints, every few points stand for the others, so that a
      // group of thousands of cells stays a picture and not a blot.
      const std::size_t step = (members[g].size() + kMaxPoints - 1) / kMaxPoints;
      for (std::size_t n = 0; n < members[g].size(); n += step) {
        // jitter times 30 moves a point at most 15 from the centre; with its radius of 2.5 it
        // stays within the box, which reaches 18 to each side.
        const double x = centre + jitter(static_cast<int>(n) + 1) * (box - 6);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x, axis.y(values[n]), 2.5, 0, kFullTurn);
      }
      // One path for the group: one element in an SVG, not one per point.
      set_colour(cr, colour);
      cairo_fill(cr);
    }
    const int bottom = axis.top + axis.height;
    set_colour(cr, kInk);
    draw_upward_text(cr,
                     names[g] + " (" + std::to_string(members[g].size()) + ")",
                     centre,
                     bottom + 4,
                     80,
                     kSmallText);
  }
  return left + width;
}

void draw_top_loadings(cairo_t* cr, const ReportInputs& inputs, const ReportFactor& factor) {
  draw_label(
      cr, factor_label(factor.factor) + ": top genes", 0, 0, TextAnchor::kLeft, kHeadingText);
  constexpr int kNames = 120;
  constexpr int kHalf = 110;
  const int top = 24;
  double largest = 0.0;
  for (const double v : factor.top_loadings) largest = std::max(largest, std::fabs(v));
  // Without a loading other than zero, the bar length below would be a division by zero.
  if (!(largest > 0.0)) largest = 1.0;
  const int centre = kNames + kHalf;
  for (std::size_t n = 0; n < factor.top_genes.size(); ++n) {
    const int y = top + static_cast<int>(n) * kRow;
    const double v = factor.top_loadings[n];
    draw_label(cr,
               inputs.shown_genes[static_cast<std::size_t>(factor.top_genes[n])],
               kNames - 6,
               y + 1,
               TextAnchor::kRight);
    // Lengths are relative to this factor's largest loading, so bars do not compare between
    // factors. With a largest of 0.8, a loading of -0.4 gives 0.4 / 0.8 * 110 = 55 units to the
    // left. A length that rounds to 0 is still drawn one unit wide.
    const int length = static_cast<int>(std::lround(std::fabs(v) / largest * kHalf));
    const Rgb colour = v < 0.0 ? kNegativeEnd : kPositiveEnd;
    fill(cr, v < 0.0 ? centre - length : centre, y + 2, std::max(length, 1), kRow - 4, colour);
    draw_label(cr,
               label_number(v),
               v < 0.0 ? centre + 4 : centre - 4,
               y + 1,
               v < 0.0 ? TextAnchor::kLeft : TextAnchor::kRight,
               kSmallText);
  }
  const int bottom = top + static_cast<int>(factor.top_genes.size()) * kRow;
  fill(cr, centre, top - 2, 1, bottom - top + 4, kInk);
  if (factor.top_genes.empty())
    draw_label(cr, "no non-zero loading", kNames, top, TextAnchor::kLeft);
  draw_label(cr,
             std::to_string(factor.nonzero) + " genes with a non-zero loading",
             kNames,
             bottom + 6,
             TextAnchor::kLeft,
             kSmallText);
}

}  // namespace

void draw_factor_panel(cairo_t* cr,
                       const ReportInputs& inputs,
                       const ReportTables& tables,
                       int rank) {
  // The width of the scores depends on the number of groups, so their drawing returns its right
  // edge and the loadings begin 40 units further on. The loadings draw from their own zero; save
  // and restore confine that shift to them.
  const int right = draw_factor_scores(cr, inputs, tables, rank);
  cairo_save(cr);
  cairo_translate(cr, right + 40, 0);
  draw_top_loadings(cr, inputs, tables.factors[static_cast<std::size_t>(rank)]);
  cairo_restore(cr);
}

void draw_top_gene_map(cairo_t* cr, const ReportInputs& inputs, const ReportTables& tables) {
  // Each factor's first genes that an earlier (larger) factor has not
  // already named, so the columns read as blocks, factor by factor.
  std::vector<int> genes;
  std::vector<char> taken(static_cast<std::size_t>(inputs.plot.LAM.cols), 0);
  for (const ReportFactor& factor : tables.factors) {
    int added = 0;
    for (const int i : factor.top_genes) {
      // A gene already taken does not count towards the limit, so the factor goes further down its
      // list, and may add fewer if the list runs out. With a limit of 2 and genes 5, 7, 9, of
      // which 5 is taken, it adds 7 and 9.
      if (added == kMapGenesPerFactor) break;
      if (taken[static_cast<std::size_t>(i)]) continue;
      taken[static_cast<std::size_t>(i)] = 1;
      genes.push_back(i);
      ++added;
    }
  }
  // Made from the whole of LAM and not from the genes shown; only its scale is used here, for the
  // colours and the caption.
  const LoadingsLayout layout = make_loadings_layout(inputs.plot.LAM);
  constexpr int kCell = 12;
  const int top = 0;
  const int K = static_cast<int>(tables.factors.size());
  const int G = static_cast<int>(genes.size());
  const int names = top + K * kRow + 4;
  draw_factor_labels(cr, tables, top);
  for (int c = 0; c < G; ++c) {
    set_colour(cr, kInk);
    draw_upward_text(
        cr,
        inputs.shown_genes[static_cast<std::size_t>(genes[static_cast<std::size_t>(c)])],
        kLabelWidth + c * kCell + kCell / 2.0,
        names,
        kNameLength,
        kSmallText);
  }
  draw_cells(cr, kLabelWidth, top, G, K, kCell, kRow, [&](int r, int c) {
    const int k = tables.factors[static_cast<std::size_t>(r)].factor;
    return heat_colour(inputs.plot.LAM.at(k, genes[static_cast<std::size_t>(c)]), layout.scale);
  });
  draw_label(cr,
             std::to_string(G) + " genes: the first " + std::to_string(kMapGenesPerFactor) +
                 " of each factor by |loading|, of " + std::to_string(inputs.plot.LAM.cols) +
                 "; white is exactly 0; full colour at |loading| " + label_number(layout.scale) +
                 " (the " + std::to_string(kScalePercentile) + "th percentile)",
             kLabelWidth,
             names + kNameLength + 8,
             TextAnchor::kLeft,
             kSmallText);
}

void draw_sample_map(cairo_t* cr,
                     const ReportInputs& inputs,
                     const ReportTables& tables,
                     int annotation) {
  const ResultMatrix& EX = inputs.plot.EX;
  const int N = EX.rows;
  const int K = EX.cols;
  const Annotation* groups =
      annotation < 0 ? nullptr : &inputs.annotations[static_cast<std::size_t>(annotation)];
  // Samples by group, missing last; within a group by the score on the
  // largest factor, so the map reads as a gradient.
  std::vector<int> order(static_cast<std::size_t>(N));
  std::iota(order.begin(), order.end(), 0);
  if (groups != nullptr) {
    const int first = tables.factors.empty() ? 0 : tables.factors[0].factor;
    // Missing levels are moved one past the last group: with three groups, 0 to 2, they sort as 3.
    const auto level = [&](int j) {
      const int l = groups->levels[static_cast<std::size_t>(j)];
      return l < 0 ? static_cast<int>(groups->names.size()) : l;
    };
    // Stable, so samples equal in both group and score stay in input order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      if (level(a) != level(b)) return level(a) < level(b);
      return EX.at(a, first) > EX.at(b, first);
    });
  }
  // The scores of the samples in that order, and the factors by share, so
  // the picture program's binning applies as it stands.
  ResultMatrix ordered;
  // Filled row by row, one row per sample, with the columns by rank. tables.factors must have
  // exactly K entries, or the rows would not match cols.
  ordered.rows = N;
  ordered.cols = K;
  for (const int j : order) {
    for (const ReportFactor& factor : tables.factors)
      ordered.values.push_back(EX.at(j, factor.factor));
  }
  const ScoresLayout layout = make_scores_layout(ordered);
  // Fewer columns get wider cells, from 1 to 8 units. When layout.columns exceeds half of
  // kMaxColumns, the division gives 0 and the clamp lifts it to 1; the inner max avoids dividing
  // by zero when there are no columns.
  const int cell = std::clamp(kMaxColumns / 2 / std::max(layout.columns, 1), 1, 8);
  const int strip = groups == nullptr ? 0 : 12;
  const int top = strip + 4;
  draw_factor_labels(cr, tables, top);
  if (groups != nullptr) {
    draw_cells(cr, kLabelWidth, 0, layout.columns, 1, cell, strip, [&](int, int c) {
      // A column takes the colour of its first sample: with 3 samples per column, column 2 starts
      // at position 6 of order.
      const int j = order[static_cast<std::size_t>(c * layout.samples_per_column)];
      return group_colour(groups->levels[static_cast<std::size_t>(j)]);
    });
  }
  draw_cells(cr, kLabelWidth, top, layout.columns, K, cell, kRow, [&](int r, int c) {
    return heat_colour(score_value(ordered, layout, r, c), layout.scale);
  });
  int y = top + K * kRow + 8;
  std::string caption = std::to_string(N) + " samples";
  caption += groups == nullptr ? std::string(" in input order")
                               : " ordered by " + groups->name + ", then by the score of " +
                                     factor_label(tables.factors[0].factor);
  if (layout.samples_per_column > 1) {
    caption += "; " + std::to_string(layout.samples_per_column) +
               " per column, showing their largest |score|";
  }
  caption += "; full colour at |score| " + label_number(layout.scale);
  draw_label(cr, caption, kLabelWidth, y, TextAnchor::kLeft, kSmallText);
  if (groups == nullptr) return;
  y += 18;
  int x = kLabelWidth;
  for (std::size_t g = 0; g < groups->names.size(); ++g) {
    fill(cr, x, y + 2, 10, 10, group_colour(static_cast<int>(g)));
    outline(cr, x, y + 2, 10, 10, kFrame);
    const std::string& name = groups->names[g];
    draw_label(cr, name, x + 14, y, TextAnchor::kLeft, kSmallText);
    // The step is estimated from the length of the name, not measured: a name of 3 characters
    // takes 24 + 21 = 45 units.
    x += 24 + 7 * static_cast<int>(name.size());
  }
}
