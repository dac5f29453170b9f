#pragma once

// The lines on standard error that close a run whose fit has started: how it
// ended, then one fact per line, so the end of a log answers at a glance
// whether the fit converged, how sparse it came out, and how to repeat it.
// Every line starts with "sparsefactor: " and ends with a newline.
//
//   converged      "converged at iteration 551: ..." (or, when a result file
//                  could not be written, that the results are incomplete)
//   iteration limit "did not converge within 999999 iterations: ..." naming
//                  the snapshot the output directory holds, if any
//   interrupted    "interrupted by SIGTERM at iteration 523; the directory
//                  holds the snapshot of iteration 400" (or "no snapshot
//                  yet")
//   then           what was fitted ("fitted 128 samples by 12,625 genes
//                  (samples ...)"), factors kept (and, when all --nf of them
//                  are, advice to start from more; when none is, what that
//                  means and what to check), what kinds they are (sparse or dense, PHI
//                  held at the floor, groups of matching scores), non-zero
//                  loadings, what was done to the values before the fit
//                  (centred, scaled), seed, wall time
//
// A fit stopped by an error (whose own message is printed just before) gets
// the single line "stopped by an error after ...", with the iterations that
// had finished, the seed and the wall time: the rest would describe a fit
// that has no results to match.

#include <cstdint>
#include <string>
#include <vector>

#include "model/factor_table.h"

enum class RunEnd { kConverged, kIterationLimit, kInterrupted, kError };

struct RunSummary {
  RunEnd end = RunEnd::kError;
  int last_itr = -1;           // itr of the last iteration that finished; -1 for none
  int last_snapshot_itr = -1;  // -1 when no snapshot was written
  bool results_complete = true;
  int stop_signal = 0;  // the signal that interrupted the fit
  int K_start = 0;      // factors at the start (--nf)
  // Restarts whose consensus started the fit (0 for a single fit), and the
  // factors found by at least half of them, which the fit started from.
  int restarts = 0;
  int K_found = 0;
  int K = 0;                // factors left after the last iteration
  int N = 0;                // samples fitted
  std::string fitted_data;  // fitted_data_text (app/fitted_data_text.h)
  long long nonzero_count = 0;
  FactorCounts factors;  // of the K factors left
  std::uint64_t seed = 0;
  double wall_seconds = 0.0;
  std::string out_dir;
  // What was done to the values before the fit (app/prepared_data.h), a
  // line each.
  std::vector<std::string> notes;
};

std::string format_run_summary(const RunSummary& summary);
