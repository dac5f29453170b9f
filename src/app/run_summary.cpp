/*
 * Turns a finished RunSummary into the closing log text, one prefixed line per fact.
 * format_run_summary handles a run stopped by an error first and returns a single line for it.
 * Other runs get their opening line from end_line, then lines that depend on restarts, on how the
 * run ended and on how many factors are left. Nothing is printed or stored here: the caller
 * receives the whole text as one string.
 */
#include "app/run_summary.h"

#include "app/duration_text.h"
#include "app/fitted_data_text.h"
#include "app/stop_signals.h"

namespace {

constexpr const char* kPrefix = "sparsefactor: ";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string iterations_text(int count) {
  // Only 1 takes the singular, so a count of 0 reads "0 iterations".
  return std::to_string(count) + (count == 1 ? " iteration" : " iterations");
}

std::string end_line(const RunSummary& s) {
  const std::string incomplete =
      "the results in " + quoted(s.out_dir) + " are incomplete: see the errors above";
  if (s.end == RunEnd::kConverged) {
    // Tested first, so that the "final" marker is mentioned only when the results are complete.
    if (!s.results_complete) {
      return "converged at iteration " + std::to_string(s.last_itr) + ", but " + incomplete;
    }
    return "converged at iteration " + std::to_string(s.last_itr) + ": the results are in " +
           quoted(s.out_dir) + ", with the marker \"final\"";
  }
  if (s.end == RunEnd::kInterrupted) {
    const std::string stopped = std::string("interrupted by ") + stop_signal_name(s.stop_signal) +
                                " at iteration " + std::to_string(s.last_itr) + "; ";
    // Must come before the completeness test: with no snapshot there are no results to call
    // incomplete.
    if (s.last_snapshot_itr < 0) return stopped + "no snapshot yet";
    if (!s.results_complete) return stopped + incomplete;
    return stopped + "the directory holds the snapshot of iteration " +
           std::to_string(s.last_snapshot_itr);
  }
  // Reached for kIterationLimit, since kError returns before end_line is called. Iterations count
  // from 0, so a last_itr of 999998 gives "999999 iterations".
  const std::string limit = "did not converge within " + iterations_text(s.last_itr + 1);
  if (s.last_snapshot_itr < 0) {
    return limit + " and wrote no results";
  }
  if (!s.results_complete) {
    return limit + ", and " + incomplete;
  }
  return limit + ": the results in " + quoted(s.out_dir) + " are the snapshot of iteration " +
         std::to_string(s.last_snapshot_itr) + ", without \"final\"";
}

std::string count_text(int count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string factor_kinds_line(const FactorCounts& f) {
  return std::to_string(f.sparse) + " sparse and " + std::to_string(f.dense) + " dense, " +
         std::to_string(f.phi_at_floor) + " with PHI held at the floor, " +
         count_text(f.matching_groups, "group", "groups") +
         " of factors with matching scores (see factors.tsv)";
}

}  // namespace

std::string format_run_summary(const RunSummary& s) {
  const std::string seed = std::to_string(s.seed);
  const std::string wall = format_duration(s.wall_seconds);
  // With last_itr at -1, no iteration finished and the line says "after 0 iterations".
  if (s.end == RunEnd::kError) {
    return kPrefix + ("stopped by an error after " + iterations_text(s.last_itr + 1) + ", " + wall +
                      " into the run (seed " + seed + ")\n");
  }
  std::string text;
  text += kPrefix + end_line(s) + "\n";
  if (!s.fitted_data.empty()) text += kPrefix + s.fitted_data + "\n";
  if (s.restarts > 0) {
    text += kPrefix + std::to_string(s.K_found) + " factors found in at least half of " +
            std::to_string(s.restarts) + " restarts (of " + std::to_string(s.K_start) + " each)\n";
    // After restarts the fit began from the K_found consensus factors, so the kept ones are
    // counted against those and not against K_start.
    text += kPrefix + std::to_string(s.K) + " of " + std::to_string(s.K_found) + " factors kept\n";
  } else {
    text += kPrefix + std::to_string(s.K) + " of " + std::to_string(s.K_start) + " factors kept\n";
  }
  if (s.end != RunEnd::kInterrupted && s.K == 0) text += kPrefix + empty_fit_text(s.N) + "\n";
  // A fit that ran its course with no factor to spare may have left modules
  // that no factor could take; an interrupted one had no time to remove any.
  if (s.restarts == 0 && s.end != RunEnd::kInterrupted && s.K == s.K_start && s.K > 0) {
    // Both operands would be plain character pointers here, which cannot be added, hence the
    // explicit std::string.
    text += std::string(kPrefix) +
            ("every starting factor was kept: the data may hold more; run again with a "
             "larger --nf\n");
  }
  text += kPrefix + factor_kinds_line(s.factors) + "\n";
  text += kPrefix + std::to_string(s.nonzero_count) + " non-zero loadings\n";
  // The prefix is added once per note, so a note must be a single line for every output line to
  // carry it.
  for (const std::string& note : s.notes) text += kPrefix + note + "\n";
  text += kPrefix + ("seed " + seed + " (repeat the run with --seed " + seed + ")\n");
  text += kPrefix + ("wall time " + wall + "\n");
  return text;
}
