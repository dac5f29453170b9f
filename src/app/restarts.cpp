#include "app/restarts.h"

#include <gsl/gsl_randist.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <numeric>
#include <thread>
#include <tuple>
#include <utility>

#include "fit/rotated_start.h"
#include "fit/update_factor_posterior.h"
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

// A restart writes no files, and stops at kRestartIterationLimit (or once
// its factors settle: run_restart).
FitLoopConfig quiet_loop_config() {
  FitLoopConfig config;
  config.iteration_limit = kRestartIterationLimit;
  config.snapshot_writer = [](const std::string&, int, const ModelState&) { return true; };
  config.final_marker_writer = [](const std::string&) { return true; };
  return config;
}

// One restart, from its own seed, on the samples its weights select.
struct Restart {
  std::uint64_t seed = 0;
  Eigen::VectorXd weight;
  double samples = 0.0;
  FitResult end;
  FitFactors factors;
  bool finished = false;  // ran to its end, not stopped
};

void run_restart(const ModelState& state,
                 const RestartOptions& options,
                 const FitLoopConfig& config,
                 bool team_follows_free_cores,
                 Restart& restart) {
  // The restart reads the one matrix (a view of it, never a copy).
  ModelState fit = init_model_state(state.Y, state.K, restart.seed);
  set_sample_subset(fit, restart.weight, restart.samples);
  fit.prune_underflow = state.prune_underflow;
  if (options.start == StartValues::kRotatedComponents) {
    start_from_rotated_components(fit, restart.seed, team_follows_free_cores);
  }
  // In steps of kSettleCheckPeriod iterations, until the factors settle.
  FitLoopConfig step = config;
  Eigen::MatrixXd before = fit.LAM;
  while (true) {
    step.iteration_limit = std::min(config.iteration_limit, fit.itr + kSettleCheckPeriod);
    restart.end = run_fitting_loop(fit, "", step);
    if (restart.end.end != FitEnd::kIterationLimit || fit.itr >= config.iteration_limit ||
        loadings_settled(fit.LAM, before)) {
      break;
    }
    before = fit.LAM;
  }
  if (restart.end.end == FitEnd::kStopped) return;
  restart.finished = true;
  FitFactors& factors = restart.factors;
  factors.LAM = fit.LAM;
  for (int k = 0; k < fit.K; ++k) factors.dense.push_back(fit.Z(1, k) > 0.5);
  factors.estimates = {fit.THETA, fit.DELTA, fit.PHI, fit.TAU, fit.Z, fit.PSI};
  // The scores for the matching: the factor means once more with every
  // sample weighed in, kept for every stride-th sample of the fit's (every
  // restart's scores are held until all have run: at a million cells, 240 MB
  // a restart at 30 factors).
  fit.SAMPLE_WEIGHT.resize(0);
  update_factor_posterior(fit);
  const int stride = (options.total_samples + kScoreMatchSamples - 1) / kScoreMatchSamples;
  const int first = (stride - options.first_sample % stride) % stride;
  const int kept = first < fit.N ? (fit.N - 1 - first) / stride + 1 : 0;
  factors.EX.resize(fit.K, kept);
  for (int j = 0; j < kept; ++j) factors.EX.col(j) = fit.EX.col(first + j * stride);
}

// The restarts side by side, `teams` at a time on threads of their own, each
// on a team of `threads` (and of more once some teams have no restart left:
// a last few long restarts then run on all the threads); the restarts are
// taken in order as threads come free. The calling thread only asks for the
// stop (a host's check, such as Python's for Ctrl-C, must come from its own
// thread) and waits.
void run_side_by_side(const ModelState& state,
                      const RestartOptions& options,
                      int teams,
                      int threads,
                      std::vector<Restart>& restarts) {
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> next{0};
  std::atomic<int> running{teams};
  const int all_threads = teams * threads;
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(teams));
  const auto work = [&](int team) {
    try {
      omp_set_num_threads(threads);
      FitLoopConfig config = quiet_loop_config();
      config.team_follows_free_cores = false;
      config.stop_requested = [&stop] { return stop.load(); };
      config.on_iteration = [&, team](const ModelState& fit, int nonzero_count) {
        // The teams that have no restart left give their threads to those
        // still running, for the iterations that follow.
        omp_set_num_threads(std::max(threads, all_threads / std::max(1, running.load())));
        // The first team's iterations stand for all on the progress line,
        // which only this thread draws while the restarts run.
        if (team == 0 && options.on_iteration) options.on_iteration(fit, nonzero_count);
      };
      for (std::size_t r = next++; r < restarts.size() && !stop; r = next++) {
        run_restart(state, options, config, false, restarts[r]);
      }
    } catch (...) {
      errors[static_cast<std::size_t>(team)] = std::current_exception();
      stop = true;
    }
    --running;
  };
  std::vector<std::thread> workers;
  for (int team = 0; team < teams; ++team) workers.emplace_back(work, team);
  while (running > 0) {
    if (options.stop_requested && !stop && options.stop_requested()) stop = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (std::thread& worker : workers) worker.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace

RestartConsensus fit_restarts(ModelState& state, const RestartOptions& options) {
  // Every restart's seed and samples are drawn first, in order, so that they
  // are the same however the restarts are then run.
  const SeededGenerator seeds = make_seeded_generator(options.seed);
  std::vector<Restart> restarts(static_cast<std::size_t>(options.restarts));
  for (Restart& restart : restarts) {
    // Two draws of 32 bits each.
    restart.seed = (static_cast<std::uint64_t>(gsl_rng_get(seeds.get())) << 32) |
                   static_cast<std::uint64_t>(gsl_rng_get(seeds.get()));
    const SeededGenerator rng = make_seeded_generator(restart.seed);
    std::tie(restart.weight, restart.samples) = sample_subset(options, state.N, rng.get());
  }

  // A team of kRestartThreads or more for each restart; the products give
  // the same bits on any team, so how the restarts share the cores changes
  // no value.
  const int threads = omp_get_max_threads();
  const int teams =
      options.side_by_side ? std::min(options.restarts, std::max(1, threads / kRestartThreads)) : 1;
  RestartConsensus result;
  if (teams > 1) {
    run_side_by_side(state, options, teams, threads / teams, restarts);
  } else {
    FitLoopConfig config = quiet_loop_config();
    config.on_iteration = options.on_iteration;
    config.stop_requested = options.stop_requested;
    config.team_follows_free_cores = options.team_follows_free_cores;
    for (Restart& restart : restarts) {
      run_restart(state, options, config, options.team_follows_free_cores, restart);
      if (!restart.finished) break;
    }
  }

  // A stop leaves restarts stopped or never started.
  std::vector<FitFactors> fits;
  for (Restart& restart : restarts) {
    result.last = restart.end;
    if (!restart.finished) {
      result.last.end = FitEnd::kStopped;
      return result;
    }
    fits.push_back(std::move(restart.factors));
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
  const FactorEstimates& estimates = consensus.estimates;
  start.THETA = estimates.THETA;
  start.DELTA = estimates.DELTA;
  start.PHI = estimates.PHI;
  start.TAU = estimates.TAU;
  start.Z = estimates.Z;
  start.PSI = estimates.PSI;
  inv_psi(start.PSI, start.PSI_INV, start.P);
  start.START_LAM = consensus.LAM;
  start.START_FOUND = Eigen::Map<const Eigen::VectorXd>(consensus.found.data(), K);
  state = std::move(start);
}
