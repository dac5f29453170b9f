#pragma once

// What the report is made from: the picture's inputs (plot_inputs.h), the
// factors' shares and any further columns of "factors.tsv" (such as how
// often restarts found each factor, in fits that record it), the names to
// show for the genes (--genes) and the annotations of the samples
// (--samples), matched to the samples of "scores.tsv" by name.
//
// An annotation column whose every value (but the missing ones: empty,
// "NA", "NaN") is a number is a number; any other is a column of groups.
// Columns that cannot be tested are left out with a note: no value at all,
// a single group, or a name per sample (more than kMaxGroups groups).

#include <string>
#include <vector>

#include "model/factor_associations.h"
#include "plot/plot_inputs.h"

constexpr int kMaxGroups = 30;

struct ReportInputs {
  PlotInputs plot;
  std::vector<double> share;                    // per factor, from factors.tsv
  std::vector<std::string> extra_columns;       // factors.tsv's columns beyond the known ones
  std::vector<std::vector<std::string>> extra;  // per factor, their values
  std::vector<std::string> shown_genes;         // per gene: the --genes name, else its own
  std::vector<Annotation> annotations;          // per sample of scores.tsv
  std::vector<std::string> notes;               // what was left out, and why
};

struct ReportOptions {
  std::string result_dir;
  std::string samples;  // "" for none
  std::string genes;    // "" for none
};

// Throws PlotError for anything the picture program refuses, a missing or
// malformed "factors.tsv", and tables that cannot be read or match nothing.
ReportInputs read_report_inputs(const ReportOptions& options);
