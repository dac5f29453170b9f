#pragma once

// The report's two tables, computed once for the page and for the TSV
// files beside it: the factors in the order of their share of the data,
// and every annotation against every factor (model/factor_associations.h).
//
// factors-by-share.tsv, one line per factor, largest share first:
//   rank, factor (its number from 1, the line of LAM), share,
//   cumulative_share, nonzero, kind ("sparse" when Z0 > 0.5, else "dense"),
//   Z0, then any further columns of factors.tsv, then best_annotation (the
//   test of smallest p for this factor, "lineage: T" or "age"),
//   best_effect, best_p_adjusted, and top_genes (shown names with signs).
// associations.tsv, one line per test and factor:
//   annotation, group (empty for a number), test ("groups": 2AUC-1 of the
//   group against the rest; "rank correlation": Spearman's rho), factor,
//   samples, in_group, effect, p_value, p_adjusted, best (TRUE for the
//   annotation's best factor).
// Numbers in the shortest form that reads back to the same double; no
// newline after the last line, as in factors.tsv.

#include <string>
#include <vector>

#include "model/factor_associations.h"
#include "plot/report_inputs.h"

struct ReportFactor {
  int factor = 0;  // from 0
  double share = 0.0;
  double cumulative = 0.0;
  int nonzero = 0;
  double z0 = 0.0;
  std::vector<int> top_genes;  // from 0, largest |loading| first
  std::vector<double> top_loadings;
  std::string top_genes_text;  // "+CD3E,-HLA-DRA"
  int best = -1;               // its test of smallest p, an index of associations; -1: none
};

struct ReportTables {
  std::vector<ReportFactor> factors;  // by share, largest first
  std::vector<int> rank;              // rank[k]: factor k's place in `factors`
  std::vector<Association> associations;
};

ReportTables make_report_tables(const ReportInputs& inputs);

// "lineage: T" for a group, "age" for a number.
std::string test_name(const ReportInputs& inputs, const Association& row);

std::string factor_table_tsv(const ReportInputs& inputs, const ReportTables& tables);
std::string association_table_tsv(const ReportInputs& inputs, const ReportTables& tables);
