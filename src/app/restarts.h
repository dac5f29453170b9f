#pragma once

// The default start of a fit: the consensus of several restarts. A single
// fit's factors hang on its start and on its exact samples: refitted with
// another seed, or without a tenth of its samples, it gives many factors
// that the first fit did not. The restarts each fit a random nine tenths of
// the samples (a weight over the one matrix, never a copy of it:
// set_sample_subset) from a seed of their own drawn from the run's seed;
// their factors are matched by their loadings (fit/match_factors.h), and
// the factors that at least half of them found start the fit of every
// sample, from their median loadings. So the result files are one fit of
// the model, as a single fit's are, and the count of factors is the data's
// rather than that of --nf.
//
// The restarts run one after another on the team, each as one fit would;
// with the samples split over processes, every process runs every restart
// on its own block of samples.

#include <cstdint>
#include <functional>
#include <vector>

#include "app/run_options.h"
#include "fit/fitting_loop.h"
#include "fit/match_factors.h"
#include "model/model_state.h"

// The share of the samples each restart fits.
constexpr double kRestartSampleShare = 0.9;

struct RestartOptions {
  int restarts = kDefaultRestarts;
  std::uint64_t seed = 0;  // the run's
  StartValues start = StartValues::kRotatedComponents;
  bool team_follows_free_cores = true;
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

// Replaces state's factors by the consensus: K is their count, LAM their
// loadings, and those most restarts held dense start in the dense state, as
// the rotated start's dense columns do; START_LAM and START_FOUND keep the
// consensus for the factor table. The data and run constants stay.
void start_from_consensus(ModelState& state, const ConsensusFactors& consensus);
