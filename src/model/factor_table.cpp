/*
 * Summarises the factors of a fitted state without changing it. describe_factors fills a row per
 * factor, taking the leading genes from find_top_genes and, for a fit with consensus loadings, the
 * restart share from share_of_restarts. count_factor_kinds then needs only those rows, and relies
 * on match pointing to an earlier row.
 */
#include "model/factor_table.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>

void find_top_genes(const Eigen::MatrixXd& LAM, int k, FactorRow& row) {
  std::vector<int> genes;
  for (int i = 0; i < LAM.rows(); ++i) {
    // False for NaN as well as for zero, so the ordering below sees only comparable values.
    if (LAM(i, k) < 0.0 || LAM(i, k) > 0.0) genes.push_back(i);
  }
  const std::size_t top = std::min<std::size_t>(kTopGenes, genes.size());
  // Loadings 0, -3, 1, 3 give genes 1, 3, 2 with the negative flags true, false, false. Only the
  // first top places are sorted; the rest are cut off.
  std::partial_sort(genes.begin(), genes.begin() + top, genes.end(), [&](int a, int b) {
    const double x = std::abs(LAM(a, k));
    const double y = std::abs(LAM(b, k));
    return x > y || (x == y && a < b);
  });
  genes.resize(top);
  row.top_negative.clear();
  for (int i : genes) row.top_negative.push_back(LAM(i, k) < 0.0);
  row.top_genes = std::move(genes);
}

namespace {

double share_of_restarts(const ModelState& state, int k) {
  // Below any |cosine|, so the first column is taken even when its r is 0; a later column must be
  // strictly closer to replace it.
  double best = -1.0;
  double found = 0.0;
  for (Eigen::Index c = 0; c < state.START_LAM.cols(); ++c) {
    const double norms = state.LAM.col(k).norm() * state.START_LAM.col(c).norm();
    // The absolute value makes a column and its negation match equally, and a zero column scores 0
    // instead of dividing by zero.
    const double r =
        norms > 0.0 ? std::abs(state.LAM.col(k).dot(state.START_LAM.col(c))) / norms : 0.0;
    if (r > best) {
      best = r;
      found = state.START_FOUND(c);
    }
  }
  return found;
}

}  // namespace

std::vector<FactorRow> describe_factors(const ModelState& state) {
  const int K = state.K;
  std::vector<FactorRow> rows(static_cast<std::size_t>(K));
  // Scores centred per factor, so a row's dot products give covariances.
  const Eigen::MatrixXd centred = state.EX.colwise() - state.EX.rowwise().mean();
  const Eigen::VectorXd spread = centred.rowwise().norm();
  for (int k = 0; k < K; ++k) {
    FactorRow& row = rows[static_cast<std::size_t>(k)];
    for (int i = 0; i < state.P; ++i) {
      const double lam = state.LAM(i, k);
      row.nonzero += (lam < 0.0 || lam > 0.0) ? 1 : 0;
    }
    find_top_genes(state.LAM, k, row);
    row.z0 = state.Z(0, k);
    row.phi_at_floor = state.PHI(k) == kPhiFloor;
    // This is the squared sum of the factor's own product LAM_k EX_k. Factors may overlap, so the
    // shares need not add up to 1.
    row.share = state.LAM.col(k).squaredNorm() * state.EX.row(k).squaredNorm() / state.Y_SQUARE_SUM;
    if (state.START_FOUND.size() > 0) row.found = share_of_restarts(state, k);
    // Scores that do not vary match nothing.
    if (!(spread(k) > 0.0)) continue;
    // Going upwards and stopping at the first hit gives the earliest match. Scores of opposite
    // sign match too, as the correlation is taken without its sign.
    for (int l = 0; l < k; ++l) {
      if (!(spread(l) > 0.0)) continue;
      const double correlation = centred.row(k).dot(centred.row(l)) / (spread(k) * spread(l));
      if (std::abs(correlation) >= kMatchingCorrelation) {
        row.match = l;
        break;
      }
    }
  }
  return rows;
}

FactorCounts count_factor_kinds(const std::vector<FactorRow>& rows) {
  FactorCounts counts;
  // Each factor points to at most one earlier factor, so the matches form a
  // forest: one group per factor that matches nothing earlier but is matched
  // by a later one.
  std::vector<bool> matched(rows.size(), false);
  for (const FactorRow& row : rows) {
    if (row.match >= 0) matched[static_cast<std::size_t>(row.match)] = true;
  }
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const FactorRow& row = rows[k];
    (row.z0 > 0.5 ? counts.sparse : counts.dense) += 1;
    counts.phi_at_floor += row.phi_at_floor ? 1 : 0;
    // Counts a group at its root only. Matches of -1, 0, 1, -1 give one group: factor 1 is matched
    // but also points back, and factor 3 stands alone.
    counts.matching_groups += (row.match < 0 && matched[k]) ? 1 : 0;
  }
  return counts;
}
