#pragma once

// The one record of a fit: the data, every estimated quantity, the derived
// and work matrices of the update steps, the run constants and the loop's
// bookkeeping. It is built once by init_model_state after the input has been
// read, then each update step borrows it by reference and rewrites members in
// place; the result writers only read it.
//
// Orientation: entry (i, k) is row i, column k; i runs over the P variables,
// j over the N samples and k over the K factors. The per-factor members
// (LAM, THETA, DELTA, PHI, TAU, Z, LOGZ, EX, EX_T, EXX, SIGMA_X,
// LAM_T_PSI_INV, I_K, FACTOR_NONZERO, DELTA_SUM, LAM_SQUARE_SUM, KEPT_INDEX)
// always have K along their factor axis; prune_factors is the only place
// that shrinks them.
//
// PSI and PSI_INV hold only the diagonals of the residual variance matrix
// and of its inverse: every off-diagonal entry is zero for the whole run, and
// the dense P x P form would need 16 P^2 bytes (58 GB at 60,000 genes).

#include <Eigen/Dense>
#include <cstdint>
#include <limits>

#include "model/data_matrix.h"

// Entries of the history of non-zero counts; the iteration limit keeps every
// index the loop touches (itr + 1 and itr - 200) inside it.
constexpr int kHistoryLength = 1000000;

// The smallest normal double, where the factor-level shrinkage update holds
// a PHI that is positive but below the double range.
constexpr double kPhiFloor = std::numeric_limits<double>::min();

struct ModelState {
  int N = 0;  // samples: columns of Y
  int P = 0;  // variables: rows of Y
  int K = 0;  // current factors; only decreases

  // Estimated quantities, all written to the result files.
  Eigen::MatrixXd LAM;    // P x K loadings
  Eigen::VectorXd PSI;    // P residual variances (the diagonal)
  Eigen::MatrixXd THETA;  // P x K local shrinkage
  Eigen::MatrixXd DELTA;  // P x K second-level local shrinkage
  Eigen::VectorXd PHI;    // K per-factor shrinkage
  Eigen::VectorXd TAU;    // K, one level above PHI
  double ETA = 0.0;       // global shrinkage; computed before it is first read
  double GAMMA = 1.0;     // above ETA; refreshed in the loop's tail
  Eigen::MatrixXd Z;      // 2 x K indicator probabilities (row 0, row 1)
  Eigen::VectorXd LOGV;   // 2 log mixing weights
  Eigen::MatrixXd EX;     // K x N posterior factor means, column j = sample j
  Eigen::MatrixXd EXX;    // K x K sum over samples of the second moments

  // Data, derived quantities and work matrices.
  DataMatrix Y;                    // P x N data, read-only, may be shared
  Eigen::VectorXd YY;              // P sums Y_i . Y_i over this process's samples
  Eigen::VectorXd PSI_INV;         // P reciprocals of PSI
  Eigen::MatrixXd I_K;             // K x K identity
  Eigen::MatrixXd LAM_T_PSI_INV;   // K x P, LAM transposed times diag(PSI_INV)
  Eigen::MatrixXd SIGMA_X;         // K x K posterior covariance of one sample
  Eigen::MatrixXd EX_T;            // N x K, EX transposed
  Eigen::MatrixXd RESID_EX;        // P x K work matrix of the loading update (split samples)
  Eigen::MatrixXd LOGZ;            // 2 x K unnormalised log-weights
  Eigen::VectorXd FACTOR_NONZERO;  // K non-zero loadings per factor
  Eigen::VectorXd DELTA_SUM;       // K sums over i of DELTA(i,k), left by the indicator update
  Eigen::VectorXd LAM_SQUARE_SUM;  // K sums over i of LAM(i,k)^2, left by the indicator update
  Eigen::VectorXd KEPT_INDEX;      // K old indices of kept factors, as doubles
  // Empty, or N entries of 1.0 and 0.0: a fit of the samples of weight 1
  // only (a restart on a subset of the samples, which shares the matrix
  // rather than copying it). The factor posterior sets the means of the
  // others to zero, so that no product over the samples sees them, and the
  // run constants and YY count the samples of weight 1 (set_sample_subset).
  Eigen::VectorXd SAMPLE_WEIGHT;
  // A fit started from the consensus of restarts (app/restarts.h): the
  // consensus loadings (P x their count) and the share of the restarts that
  // found each, for the factor table; empty for a single fit.
  Eigen::MatrixXd START_LAM;
  Eigen::VectorXd START_FOUND;

  // Run constants.
  double N_AS_DOUBLE = 0.0;   // N converted to double
  double INV_N = 0.0;         // 1.0 / N
  double Y_SQUARE_SUM = 0.0;  // sum of Y(i, j)^2 over every sample of the fit
  // Store a PHI that underflows as computed (0 or NaN), so that its factor is
  // removed, rather than holding it at the smallest normal double.
  bool prune_underflow = false;
  // Y holds the data times 2^data_scale_exponent, a power of two that brings
  // them into the range where the fit works (app/prepared_data.h); the
  // result writers give every quantity back in the data's units
  // (model/data_units.h).
  int data_scale_exponent = 0;
  // Each gene's mean over the samples, in the data's units, where they were
  // subtracted before the fit (--centre); empty otherwise.
  Eigen::VectorXd gene_means;

  // True while FACTOR_NONZERO, DELTA_SUM and LAM_SQUARE_SUM hold the columns
  // of the current LAM and DELTA: the indicator update reads every column of
  // both and leaves them, so that the factor-level shrinkage update, pruning
  // and the loop's count need no pass over the columns of their own; the
  // steps that change LAM or DELTA clear it, and pruning removes the sums of
  // the factors it removes.
  bool column_sums_current = false;

  // Loop bookkeeping.
  Eigen::VectorXd NONZERO_HISTORY;  // kHistoryLength counts, entry itr + 1
  int itr = 0;
};

// Builds the initial state: Y is the data's view (a matrix given by value
// is moved into memory the state shares with its copies), K factors, loadings drawn from
// GSL's MT19937 seeded with `seed` (variables outer, factors inner), unit
// shrinkage, indicators of one half and log mixing weights of log(1/2).
ModelState init_model_state(DataMatrix Y, int K, std::uint64_t seed);

// Restricts the fit to the samples of weight 1 in `weight` (N entries of 1.0
// and 0.0), before the first iteration: SAMPLE_WEIGHT, YY, Y_SQUARE_SUM
// and the run constants, with `samples` the count of weight 1 over every
// process of the fit.
void set_sample_subset(ModelState& state, const Eigen::VectorXd& weight, double samples);
