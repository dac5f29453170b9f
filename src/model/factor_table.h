#pragma once

// A description of the kept factors, one row per factor in the order of
// LAM, for the table "factors.tsv" and the summary at the end of a run: how
// many genes each factor uses, which prior holds it, whether its PHI is held
// at the floor, how much of the data it explains, and whether its scores
// repeat those of an earlier factor. A sparse factor is often split over
// several kept factors whose EX rows are the same up to scale, each holding
// a different part of the gene set; the last column shows such pieces at a
// glance; so do its genes of largest loading. Reads the state only; EX must
// hold every sample.

#include <vector>

#include "model/model_state.h"

// |correlation| of two factors' scores at or above which they match.
constexpr double kMatchingCorrelation = 0.99;
// Genes listed per factor.
constexpr int kTopGenes = 10;

struct FactorRow {
  long long nonzero = 0;  // loadings that compare unequal to 0.0
  double z0 = 0.0;        // Z(0,k): the weight of the sparse prior
  bool phi_at_floor = false;
  // (LAM_k . LAM_k)(EX_k . EX_k) / (sum of Y^2): the factor's share of the
  // data's total sum of squares.
  double share = 0.0;
  // The first earlier factor whose scores this one's match, or -1.
  int match = -1;
  // For a fit started from the consensus of restarts, the share of the
  // restarts that found the consensus factor whose loadings this factor's
  // correlate with most (the fit keeps their order, so the match is
  // close); -1 for a single fit.
  double found = -1.0;
  // Up to kTopGenes genes (from 0) with the largest |loading|, largest
  // first (ties by gene), and whether each loading is negative.
  std::vector<int> top_genes;
  std::vector<bool> top_negative;
};

std::vector<FactorRow> describe_factors(const ModelState& state);

// Sets row.top_genes and row.top_negative from column k of LAM (P x K).
void find_top_genes(const Eigen::MatrixXd& LAM, int k, FactorRow& row);

struct FactorCounts {
  int sparse = 0;  // Z0 > 0.5
  int dense = 0;
  int phi_at_floor = 0;
  // Sets of two or more factors joined by matching scores.
  int matching_groups = 0;
};

FactorCounts count_factor_kinds(const std::vector<FactorRow>& rows);
