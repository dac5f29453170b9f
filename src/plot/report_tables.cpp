/*
 * Gathers a fit's loadings, scores, shares and annotations into one ReportTables value, and prints
 * that value as two TSV texts. make_report_tables does the computing: it runs the associations,
 * fills one ReportFactor per place in the share order, then links each to its strongest test. The
 * printing functions follow the stored indices (annotation, level, factor, best) back into the
 * inputs, so they need the same inputs the tables were made from.
 */
#include "plot/report_tables.h"

#include <Eigen/Dense>
#include <cmath>
#include <cstddef>

#include "io/factor_table_text.h"
#include "model/factor_table.h"
#include "model/share_order.h"
#include "plot/loadings_layout.h"

namespace {

// Whether a says more about its factor than b.
bool stronger(const Association& a, const Association& b) {
  // A p that is a number beats a NaN. When both are NaN the next line finds them unequal and
  // returns false, so neither is stronger.
  if (std::isnan(a.p) != std::isnan(b.p)) return std::isnan(b.p);
  if (a.p != b.p) return a.p < b.p;
  // Equal p values are settled by the size of the effect whatever its sign: -0.8 beats 0.5.
  return std::fabs(a.effect) > std::fabs(b.effect);
}

std::string number(double value) { return exact_number_text(value); }

}  // namespace

ReportTables make_report_tables(const ReportInputs& inputs) {
  const ResultMatrix& LAM = inputs.plot.LAM;
  const int K = LAM.rows;
  const int P = LAM.cols;
  const int N = inputs.plot.EX.rows;
  ReportTables tables;

  // LAM has a line per factor, while the matrix searched below has genes as rows and factors as
  // columns. Eigen leaves new matrices uninitialised, so the loops must fill every entry.
  Eigen::MatrixXd loadings(P, K);
  for (int k = 0; k < K; ++k) {
    for (int i = 0; i < P; ++i) loadings(i, k) = LAM.at(k, i);
  }
  Eigen::MatrixXd scores(N, K);
  for (int j = 0; j < N; ++j) {
    for (int k = 0; k < K; ++k) scores(j, k) = inputs.plot.EX.at(j, k);
  }
  tables.associations = associate_factors(scores, inputs.annotations);

  const LoadingsLayout layout = make_loadings_layout(LAM);
  const ShareOrder order = order_by_share(inputs.share);
  // The inverse of order.order: an order of {2, 0, 1} gives ranks {1, 2, 0}.
  tables.rank.assign(static_cast<std::size_t>(K), 0);
  for (std::size_t r = 0; r < order.order.size(); ++r) {
    const int k = order.order[r];
    tables.rank[static_cast<std::size_t>(k)] = static_cast<int>(r);
    ReportFactor factor;
    factor.factor = k;
    factor.share = inputs.share[static_cast<std::size_t>(k)];
    factor.cumulative = order.cumulative[r];
    factor.nonzero = layout.factor_nonzero[static_cast<std::size_t>(k)];
    factor.z0 = inputs.plot.Z.at(0, k);
    FactorRow row;
    find_top_genes(loadings, k, row);
    factor.top_genes = row.top_genes;
    // Kept parallel to top_genes: entry i of both belongs to the same gene.
    for (const int i : row.top_genes) factor.top_loadings.push_back(loadings(i, k));
    factor.top_genes_text = top_genes_text(row, inputs.shown_genes);
    tables.factors.push_back(std::move(factor));
  }
  for (std::size_t n = 0; n < tables.associations.size(); ++n) {
    const Association& row = tables.associations[n];
    // A test names its factor by number in LAM, but tables.factors runs by share, so the lookup
    // has to go through rank.
    ReportFactor& factor =
        tables.factors[static_cast<std::size_t>(tables.rank[static_cast<std::size_t>(row.factor)])];
    // A factor's first test is taken even when its p is NaN; later ones must be strictly stronger,
    // so a full tie keeps the earlier row.
    if (factor.best < 0 ||
        stronger(row, tables.associations[static_cast<std::size_t>(factor.best)])) {
      factor.best = static_cast<int>(n);
    }
  }
  return tables;
}

std::string test_name(const ReportInputs& inputs, const Association& row) {
  const Annotation& annotation = inputs.annotations[static_cast<std::size_t>(row.annotation)];
  if (row.level < 0) return annotation.name;
  return annotation.name + ": " + annotation.names[static_cast<std::size_t>(row.level)];
}

std::string factor_table_tsv(const ReportInputs& inputs, const ReportTables& tables) {
  std::string text = "rank\tfactor\tshare\tcumulative_share\tnonzero\tkind\tZ0";
  for (const std::string& column : inputs.extra_columns) text += "\t" + column;
  text += "\tbest_annotation\tbest_effect\tbest_p_adjusted\ttop_genes";
  for (std::size_t r = 0; r < tables.factors.size(); ++r) {
    const ReportFactor& factor = tables.factors[r];
    // Each line begins with its newline, which leaves none at the end of the text. Rank and factor
    // are printed from 1: factor index 2 in first place gives "1" and "3".
    text += "\n" + std::to_string(r + 1) + "\t" + std::to_string(factor.factor + 1) + "\t" +
            number(factor.share) + "\t" + number(factor.cumulative) + "\t" +
            std::to_string(factor.nonzero) + "\t" + (factor.z0 > 0.5 ? "sparse" : "dense") + "\t" +
            number(factor.z0);
    // Indexed by the factor's own number, not its rank. The columns line up only if each factor
    // has as many values as extra_columns has names.
    for (const std::string& value : inputs.extra[static_cast<std::size_t>(factor.factor)]) {
      text += "\t" + value;
    }
    if (factor.best >= 0) {
      const Association& best = tables.associations[static_cast<std::size_t>(factor.best)];
      text += "\t" + test_name(inputs, best) + "\t" + number(best.effect) + "\t" +
              number(best.p_adjusted);
    } else {
      // Three empty fields keep top_genes in its column.
      text += "\t\t\t";
    }
    text += "\t" + factor.top_genes_text;
  }
  return text;
}

std::string association_table_tsv(const ReportInputs& inputs, const ReportTables& tables) {
  std::string text =
      "annotation\tgroup\ttest\tfactor\tsamples\tin_group\teffect\tp_value\tp_adjusted\tbest";
  for (const Association& row : tables.associations) {
    const Annotation& annotation = inputs.annotations[static_cast<std::size_t>(row.annotation)];
    text +=
        "\n" + annotation.name + "\t" +
        (row.level < 0 ? std::string() : annotation.names[static_cast<std::size_t>(row.level)]) +
        "\t" + (row.level < 0 ? "rank correlation" : "groups") + "\t" +
        std::to_string(row.factor + 1) + "\t" + std::to_string(row.samples) + "\t" +
        std::to_string(row.in_group) + "\t" + number(row.effect) + "\t" + number(row.p) + "\t" +
        number(row.p_adjusted) + "\t" + (row.best ? "TRUE" : "FALSE");
  }
  return text;
}
