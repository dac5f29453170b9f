#pragma once

// The fitting loop: each iteration runs the update steps in their fixed order
// on the one state, then a tail that counts the non-zero loadings, records
// the count, refreshes GAMMA and applies the stopping rule. The fit has
// converged when the count equals the count of 201 iterations earlier (first
// compared at itr 201, against itr 0). A snapshot of the results is written
// at every multiple of 200 above 200 and at convergence, followed there by
// the marker "final". The loop never ends the process: it returns how the
// fit ended and the caller decides the exit status. While it runs, the
// OpenMP team follows the cores that other work leaves free (TeamSizer),
// unless the caller fixed its size.

#include <functional>
#include <string>
#include <vector>

#include "io/result_files.h"
#include "model/model_state.h"

// Iterations run at most; the last one has itr 999,998, so the history
// index itr + 1 stays below kHistoryLength.
constexpr int kIterationLimit = 999999;

using UpdateStep = void (*)(ModelState&);

// The seven update steps in the order every iteration runs them, as five
// functions; each sees what the previous ones wrote. The local shrinkage
// update, the loading update and the residual update run as one pass, which
// gives the values of the three in turn (the residual update, last in the
// order, depends on nothing the indicator update writes). The indicator
// update keeps each column's sums and count for the next iteration's
// factor-level shrinkage update and pruning and for the loop's count
// (ModelState::column_sums_current), which the steps that change LAM or
// DELTA mark as stale.
std::vector<UpdateStep> default_update_steps();

struct FitLoopConfig {
  std::vector<UpdateStep> steps = default_update_steps();
  // Lower only in tests; must not exceed kIterationLimit.
  int iteration_limit = kIterationLimit;
  // Called after every iteration's tail (progress display); may be empty.
  std::function<void(const ModelState&, int nonzero_count)> on_iteration;
  // Called just before a snapshot prints its "Iteration" line and writes the
  // files (to take a progress display off the terminal); may be empty.
  std::function<void()> before_snapshot;
  // Write a snapshot and the final marker, returning whether every file was
  // written. A fit split over processes replaces them with writers that
  // gather the samples' results on one process, write there, and give every
  // process the same answer.
  std::function<bool(const std::string& out_dir, int itr, const ModelState& state)>
      snapshot_writer = [](const std::string& out_dir, int itr, const ModelState& state) {
        return write_snapshot(out_dir, itr, state);
      };
  std::function<bool(const std::string& out_dir)> final_marker_writer =
      [](const std::string& out_dir) { return write_final_marker(out_dir); };
  // Asked after every iteration that does not converge, once its snapshot
  // (if any) is written; true ends the fit there. May be empty.
  std::function<bool()> stop_requested;
  // False keeps the OpenMP thread count the caller set, as OMP_NUM_THREADS
  // does for the command line.
  bool team_follows_free_cores = true;
};

enum class FitEnd { kConverged, kIterationLimit, kStopped };

struct FitResult {
  FitEnd end = FitEnd::kIterationLimit;
  int last_itr = 0;            // itr of the last iteration that ran
  int nonzero_count = 0;       // count of that iteration
  int last_snapshot_itr = -1;  // -1 when no snapshot was written
  // Every file of the last snapshot (and "final" after convergence) written.
  bool results_complete = true;
  // The smallest and largest OpenMP team the iterations started with.
  int smallest_team = 0;
  int largest_team = 0;
};

FitResult run_fitting_loop(ModelState& state,
                           const std::string& out_dir,
                           const FitLoopConfig& config = FitLoopConfig());
