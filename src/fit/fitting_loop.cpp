/*
 * Runs the configured steps on one ModelState over and over, and after each round uses the
 * recorded non-zero counts to decide whether to write results, finish or go on. The counts, the
 * iteration number and GAMMA live in the state, while files, progress and stop requests go through
 * the callbacks of the config. Convergence is tested first, then a stop request, then the
 * iteration limit.
 */
#include "fit/fitting_loop.h"

#include <omp.h>

#include <algorithm>

#include "fit/count_nonzero_loadings.h"
#include "fit/prune_factors.h"
#include "fit/team_sizer.h"
#include "fit/update_factor_posterior.h"
#include "fit/update_factor_shrinkage.h"
#include "fit/update_indicators.h"
#include "fit/update_loadings.h"
#include "io/result_files.h"

namespace {

// No snapshot and no stop before this iteration; the rule compares with the
// history entry of itr - 200, which holds the count of itr - 201.
constexpr int kFirstComparedIteration = 201;
constexpr int kSnapshotPeriod = 200;

}  // namespace

std::vector<UpdateStep> default_update_steps() {
  return {update_factor_posterior,
          update_factor_shrinkage,
          prune_factors,
          update_local_shrinkage_loadings_and_residual_variances,
          update_indicators};
}

FitResult run_fitting_loop(ModelState& state,
                           const std::string& out_dir,
                           const FitLoopConfig& config) {
  FitResult result;
  TeamSizer team(config.team_follows_free_cores);
  while (true) {
    team.refresh();
    const int team_size = omp_get_max_threads();
    // A largest_team of 0 marks the first iteration, so this must come before largest_team is
    // updated; otherwise the minimum would stay at 0.
    result.smallest_team =
        result.largest_team == 0 ? team_size : std::min(result.smallest_team, team_size);
    result.largest_team = std::max(result.largest_team, team_size);
    for (UpdateStep step : config.steps) {
      step(state);
    }

    const int nonzero_count = state.column_sums_current
                                  ? static_cast<int>(state.FACTOR_NONZERO.sum())
                                  : count_nonzero_loadings(state.LAM);
    state.NONZERO_HISTORY(state.itr + 1) = nonzero_count;
    state.GAMMA = 1.0 / (1.0 + state.ETA);
    result.last_itr = state.itr;
    result.nonzero_count = nonzero_count;
    if (config.on_iteration) {
      config.on_iteration(state, nonzero_count);
    }

    if (state.itr >= kFirstComparedIteration) {
      // At itr 201 this reads entry 1, written at itr 0; the guard above keeps the index from
      // going below that.
      const bool stable = nonzero_count == state.NONZERO_HISTORY(state.itr - 200);
      if (state.itr % kSnapshotPeriod == 0 || stable) {
        if (config.before_snapshot) {
          config.before_snapshot();
        }
        // Each snapshot overwrites the flag, so a failed write does not end the fit and a later
        // complete snapshot clears it.
        result.results_complete = config.snapshot_writer(out_dir, state.itr, state);
        result.last_snapshot_itr = state.itr;
      }
      if (stable) {
        // A marker after an incomplete snapshot would vouch for files that
        // are missing or stale.
        if (result.results_complete) {
          result.results_complete = config.final_marker_writer(out_dir);
        }
        result.end = FitEnd::kConverged;
        return result;
      }
    }

    if (config.stop_requested && config.stop_requested()) {
      result.end = FitEnd::kStopped;
      return result;
    }

    ++state.itr;
    // Tested after the increment: at the limit state.itr is one past result.last_itr, and one
    // iteration runs even with a limit of 0.
    if (state.itr >= config.iteration_limit) {
      result.end = FitEnd::kIterationLimit;
      return result;
    }
  }
}
