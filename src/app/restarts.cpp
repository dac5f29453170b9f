#include "app/restarts.h"

#include <gsl/gsl_randist.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "fit/rotated_start.h"
#include "model/inv_psi.h"
#include "model/seeded_generator.h"

namespace {

// The weights of this process's samples in a subset of kRestartSampleShare
// of all the fit's samples, drawn from `rng`, and the subset's size.
std::pair<Eigen::VectorXd, double> sample_subset(const RestartOptions& options,
                                                 int N,
                                                 gsl_rng* rng) {
  std::vector<int> order(static_cast<std::size_t>(options.total_samples));
  std::iota(order.begin(), order.end(), 0);
  gsl_ran_shuffle(rng, order.data(), order.size(), sizeof(int));
  // At least one sample, so that a matrix of one sample still fits.
  const auto kept = std::max<std::size_t>(
      1,
      static_cast<std::size_t>(
          std::floor(kRestartSampleShare * static_cast<double>(options.total_samples))));
  Eigen::VectorXd weight = Eigen::VectorXd::Zero(N);
  for (std::size_t e = 0; e < kept; ++e) {
    const int j = order[e] - options.first_sample;
    if (j >= 0 && j < N) weight(j) = 1.0;
  }
  return {weight, static_cast<double>(kept)};
}

}  // namespace

RestartConsensus fit_restarts(ModelState& state, const RestartOptions& options) {
  const SeededGenerator seeds = make_seeded_generator(options.seed);
  FitLoopConfig config;
  config.snapshot_writer = [](const std::string&, int, const ModelState&) { return true; };
  config.final_marker_writer = [](const std::string&) { return true; };
  config.on_iteration = options.on_iteration;
  config.stop_requested = options.stop_requested;
  config.team_follows_free_cores = options.team_follows_free_cores;

  RestartConsensus result;
  std::vector<FitFactors> fits;
  for (int r = 0; r < options.restarts; ++r) {
    // Two draws of 32 bits each.
    const std::uint64_t seed = (static_cast<std::uint64_t>(gsl_rng_get(seeds.get())) << 32) |
                               static_cast<std::uint64_t>(gsl_rng_get(seeds.get()));
    const SeededGenerator rng = make_seeded_generator(seed);
    const auto [weight, samples] = sample_subset(options, state.N, rng.get());
    // The restart reads the one matrix (a view of it, never a copy).
    ModelState restart = init_model_state(state.Y, state.K, seed);
    set_sample_subset(restart, weight, samples);
    restart.prune_underflow = state.prune_underflow;
    if (options.start == StartValues::kRotatedComponents) {
      start_from_rotated_components(restart, seed, options.team_follows_free_cores);
    }
    result.last = run_fitting_loop(restart, "", config);
    if (result.last.end == FitEnd::kStopped) return result;
    FitFactors fit;
    fit.LAM = restart.LAM;
    fit.THETA = restart.THETA;
    fit.DELTA = restart.DELTA;
    fit.PHI = restart.PHI;
    fit.TAU = restart.TAU;
    fit.Z = restart.Z;
    fit.PSI = restart.PSI;
    for (int k = 0; k < restart.K; ++k) fit.dense.push_back(restart.Z(1, k) > 0.5);
    fits.push_back(std::move(fit));
    ++result.restarts;
  }
  result.factors = consensus_factors(fits, match_factors(fits));
  return result;
}

void start_from_consensus(ModelState& state, const ConsensusFactors& consensus) {
  const auto K = static_cast<int>(consensus.LAM.cols());
  ModelState start = init_model_state(state.Y, K, 0);
  start.N_AS_DOUBLE = state.N_AS_DOUBLE;
  start.INV_N = state.INV_N;
  start.Y_SQUARE_SUM = state.Y_SQUARE_SUM;
  start.prune_underflow = state.prune_underflow;
  start.data_scale_exponent = state.data_scale_exponent;
  start.gene_means = state.gene_means;
  start.LAM = consensus.LAM;
  if (consensus.PSI.size() > 0) {
    start.THETA = consensus.THETA;
    start.DELTA = consensus.DELTA;
    start.PHI = consensus.PHI;
    start.TAU = consensus.TAU;
    start.Z = consensus.Z;
    start.PSI = consensus.PSI;
    inv_psi(start.PSI, start.PSI_INV, start.P);
  }
  start.START_LAM = consensus.LAM;
  start.START_FOUND = Eigen::Map<const Eigen::VectorXd>(consensus.found.data(), K);
  for (int k = 0; k < K && consensus.PSI.size() == 0; ++k) {
    if (consensus.dense[static_cast<std::size_t>(k)]) {
      start.Z(0, k) = 0.0;
      start.Z(1, k) = 1.0;
    }
  }
  state = std::move(start);
}
