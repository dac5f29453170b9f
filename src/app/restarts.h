#pragma once

// The default start of a fit: the consensus of several restarts. A single
// fit's factors hang on its start and on its exact samples: refitted with
// another seed, or without a tenth of its samples, it gives many factors
// that the first fit did not. The restarts each fit a random four fifths of
// the samples (a weight over the one matrix, never a copy of it:
// set_sample_subset) from a seed of their own drawn from the run's seed;
// their factors are matched by their loadings (fit/match_factors.h), and
// the factors that at least half of them found start the fit of every
// sample, from their median loadings. So the result files are one fit of
// the model, as a single fit's are, and the count of factors is the data's
// rather than that of --nf.
//
// The restarts run side by side, each on a share of the team, since a fit
// of bulk data uses few threads well; with the samples split over
// processes they run one after another, every process running every
// restart on its own block of samples. Either way they give the same bits.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/run_options.h"
#include "fit/fitting_loop.h"
#include "fit/match_factors.h"
#include "model/model_state.h"

// The share of the samples each restart fits. Restarts of nine tenths
// agreed on factors that a run without a tenth of the samples did not find:
// on the leukaemia set, 6 of the 26 factors of a run on every sample came
// back at |r| >= 0.9 in runs on two subsets of nine tenths, against 8 of 23
// with restarts of four fifths (and 9 of 19 with 20 restarts).
constexpr double kRestartSampleShare = 0.8;
// Threads at least of each restart's team when restarts run side by side:
// a fit of bulk data gains little beyond four (at 12,625 x 128 x 50, 370
// iterations a second on four threads).
constexpr int kRestartThreads = 4;
// Iterations at most of a restart: its factors are found long before its
// count of non-zero loadings settles (fits of the leukaemia set ran 1,200 to
// 3,700 iterations, trimming loadings of factors found within a few
// hundred), and the consensus needs the factors, not their last loadings.
// On the leukaemia set, 20 restarts of 500 iterations agreed on factors that
// came back in runs on other samples as often as 20 of 1,000 did, in less
// time.
constexpr int kRestartIterationLimit = 500;

// Iterations between a restart's checks of whether its factors have
// settled (loadings_settled against those of the check before): on the
// leukaemia set restarts then stopped after 224 to 424 iterations, with
// much the same consensus; on 50,000 cells after 149 to 374 of the 420 to
// 500 they ran, which took the run from 6 minutes to under 3.
constexpr int kSettleCheckPeriod = 25;

// Samples at most whose scores the matching compares (every stride-th of
// the fit's): near the threshold of 0.8, a correlation over 10,000 samples
// has a standard error of about 0.004.
constexpr int kScoreMatchSamples = 10000;

struct RestartOptions {
  int restarts = kDefaultRestarts;
  std::uint64_t seed = 0;  // the run's
  StartValues start = StartValues::kRotatedComponents;
  bool team_follows_free_cores = true;
  // Restarts side by side, each on a share of the OpenMP team; false runs
  // them one after another on the whole team, as the processes of a split
  // fit must (each restart's exchanges in the same order everywhere).
  bool side_by_side = true;
  // This process's samples are samples first .. first + N - 1 of the fit's
  // `total` samples.
  int first_sample = 0;
  int total_samples = 0;
  // As the fitting loop's; may be empty.
  std::function<void(const ModelState&, int nonzero_count)> on_iteration;
  std::function<bool()> stop_requested;
};

struct RestartConsensus {
  ConsensusFactors factors;
  int restarts = 0;
  // How the last restart that ran ended: a stopped restart ends them all.
  FitResult last;
};

// Runs the restarts on state's matrix (state's K is the factors each
// restart starts from) and returns their consensus.
RestartConsensus fit_restarts(ModelState& state, const RestartOptions& options);

// Replaces state's factors by the consensus of fit_restarts: K is their
// count, and LAM, THETA, DELTA, PHI, TAU, Z and PSI start from its medians,
// near the end of a fit (the factors most restarts held dense start dense);
// START_LAM and START_FOUND keep the consensus for the factor table. The
// data and run constants stay.
void start_from_consensus(ModelState& state, const ConsensusFactors& consensus);
