#pragma once

// The pictures of the report, each drawn from (0, 0) on a transparent page
// (svg_text.h sizes the page from the ink). They share the picture
// program's colours (plot_colours.h: red positive, blue negative, white an
// exact zero), its text and its shapes. Factors always run in the order of
// their share, as in the report's factor table.
//
//   association map  factors (rows) by tests (columns, one per group of a
//                    column of groups, one per number): the effect in colour
//                    from -1 (blue) to +1 (red); the best factor of each
//                    annotation framed in black, a dot where the adjusted
//                    p is below kMarkedP
//   factor panel     one factor's scores by the groups of the annotation it
//                    goes with best: a box (quartiles, median) with the
//                    points over it (every few when a group has more
//                    than kMaxPoints); against the numbers when that is a
//                    number (as many points); one box of all samples without annotations;
//                    at their right its top genes as bars, with their names
//   top gene map     the loadings of the top genes of every factor, named:
//                    a few hundred columns whatever the number of genes
//   sample map       the scores with the samples ordered by the groups of an
//                    annotation, a strip of the groups' colours above

#include <cairo.h>

#include <cstddef>

#include "plot/report_inputs.h"
#include "plot/report_tables.h"

// Genes of each factor named in the top gene map.
constexpr int kMapGenesPerFactor = 5;
// The adjusted p below which a test is marked in the association map.
constexpr double kMarkedP = 0.05;
// Points drawn per group of a factor's scores.
constexpr std::size_t kMaxPoints = 200;

void draw_association_map(cairo_t* cr, const ReportInputs& inputs, const ReportTables& tables);
// One factor's scores by the groups of its best annotation, and at their
// right its top loadings. `rank`: its place in tables.factors.
void draw_factor_panel(cairo_t* cr,
                       const ReportInputs& inputs,
                       const ReportTables& tables,
                       int rank);
void draw_top_gene_map(cairo_t* cr, const ReportInputs& inputs, const ReportTables& tables);
// `annotation`: a column of groups, an index of inputs.annotations, or -1
// for the samples in input order.
void draw_sample_map(cairo_t* cr,
                     const ReportInputs& inputs,
                     const ReportTables& tables,
                     int annotation);

// The column of groups the sample map is ordered by: the one whose best
// test has the smallest p, or -1 when there is none.
int sample_map_annotation(const ReportInputs& inputs, const ReportTables& tables);
