// The start-up order of a run, one call per step: floating-point mode,
// options, input measured, output directory checked, locked and cleared of
// a killed run's temporaries, run record, input read and transposed, record
// closed, state seeded and built, fit. Every error of the edges arrives here
// as a RunError, after unwinding has closed the files, and ends the run with
// status 1. With the samples split over MPI processes the same order runs on
// every process, each reading its own block of samples (processes.h).

#include <Eigen/Dense>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "app/command_record.h"
#include "app/fitted_data_text.h"
#include "app/fp_mode.h"
#include "app/prepared_data.h"
#include "app/processes.h"
#include "app/progress_line.h"
#include "app/restarts.h"
#include "app/run_options.h"
#include "app/run_summary.h"
#include "app/stop_signals.h"
#include "base/run_error.h"
#include "fit/fitting_loop.h"
#include "fit/rotated_start.h"
#include "fit/sample_sums.h"
#include "io/matrix_reader.h"
#include "io/result_files.h"
#include "model/factor_table.h"
#include "model/model_state.h"
#include "model/run_seed.h"

namespace {

// What the run is doing, for the message of an allocation that fails outside
// allocate_matrix (buffers, strings, temporaries of the update steps).
const char* g_activity = "starting";

TableShape table_shape(const RunOptions& options) {
  TableShape shape;
  shape.genes_in_lines = options.genes_in_lines;
  shape.header = options.header;
  shape.row_names = options.row_names;
  return shape;
}

// --gene-names and --sample-names name a matrix that does not name its
// genes or samples itself.
void read_name_files(const RunOptions& options, MeasuredMatrixFile& input) {
  const struct {
    const char* option;
    const std::string& path;
    std::vector<std::string>& names;
    int count;
    const char* what;
  } files[] = {
      {"--gene-names", options.gene_names, input.names.genes, input.P, "genes"},
      {"--sample-names", options.sample_names, input.names.samples, input.N, "samples"},
  };
  for (const auto& file : files) {
    if (file.path.empty()) continue;
    if (!file.names.empty()) {
      throw RunError(std::string(file.option) + " names the " + file.what + ", but the header or " +
                     "the column of names of " + "\"" + options.y + "\" names them already");
    }
    file.names = read_name_file(file.option, file.path, file.count, file.what);
  }
}

// What the end of the run reports, filled in as the run goes. It lives in
// main, outside the run, so that the error handlers can take the progress
// line off the terminal and say how far the fit had come.
struct RunReport {
  ProgressLine::Clock::time_point start = ProgressLine::Clock::now();
  ProgressLine progress{start};
  bool fit_started = false;
  RunSummary summary;

  void print_summary() {
    summary.wall_seconds =
        std::chrono::duration<double>(ProgressLine::Clock::now() - start).count();
    std::fputs(format_run_summary(summary).c_str(), stderr);
  }
};

// --help and --version print and end the run before anything is checked.
bool print_help_or_version(const RunOptions& options) {
  if (options.help) {
    std::fputs(usage_text(), stdout);
  } else if (options.version) {
    std::fputs("sparsefactor " SPARSEFACTOR_VERSION "\n", stdout);
  }
  return options.help || options.version;
}

// The seed is printed as soon as it is known, so that a run killed before
// its summary can still be repeated.
std::uint64_t choose_seed(const RunOptions& options) {
  const std::uint64_t seed = options.seed ? *options.seed : make_run_seed();
  std::fprintf(stderr, "sparsefactor: seed %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

// Once the fit runs, standard output carries only the "Iteration" lines.
// When it fails (a pipe closed by its reader, as `| head -n 1` does), the
// results still go to their files: the fit goes on and says so once.
void warn_if_standard_output_failed(RunReport& report) {
  static bool warned = false;
  if (warned || (std::cout.good() && std::ferror(stdout) == 0)) return;
  warned = true;
  report.progress.clear();
  std::fputs(
      "sparsefactor: warning: cannot write to standard output; the fit goes on, and its results "
      "go to the --out directory as before\n",
      stderr);
}

FitResult fit(ModelState& state,
              const std::string& out,
              RunReport& report,
              FitLoopConfig config = FitLoopConfig()) {
  config.on_iteration = [&report](const ModelState& s, int nonzero_count) {
    report.summary.last_itr = s.itr;
    report.summary.K = s.K;
    report.summary.nonzero_count = nonzero_count;
    warn_if_standard_output_failed(report);
    report.progress.update(s.itr, s.K, nonzero_count);
  };
  config.before_snapshot = [&report] { report.progress.clear(); };
  report.fit_started = true;
  report.progress.start_fit();
  return run_fitting_loop(state, out, config);
}

// Results that could not all be written end the run with status 1, even
// after convergence: a script must not take them for a finished fit. An
// interrupted fit ends as a shell reports a process killed by its signal.
int exit_status(const FitResult& result, RunReport& report) {
  warn_if_standard_output_failed(report);
  report.progress.clear();
  switch (result.end) {
    case FitEnd::kConverged:
      report.summary.end = RunEnd::kConverged;
      break;
    case FitEnd::kIterationLimit:
      report.summary.end = RunEnd::kIterationLimit;
      break;
    case FitEnd::kStopped:
      report.summary.end = RunEnd::kInterrupted;
      report.summary.stop_signal = stop_signal();
      break;
  }
  report.summary.last_snapshot_itr = result.last_snapshot_itr;
  report.summary.results_complete = result.results_complete;
  report.print_summary();
  if (result.end == FitEnd::kStopped) return 128 + stop_signal();
  return result.results_complete ? 0 : 1;
}

// After an error's own message: one line on how far the fit had come, if it
// had started (before that, the message says all there is).
void report_stopped_fit(RunReport& report) {
  if (!report.fit_started) return;
  report.summary.end = RunEnd::kError;
  report.print_summary();
}

// Each start-up stage ends with the processes agreeing whether it went
// through everywhere, so that with the samples split a failure on one
// process never leaves the others waiting in an exchange. The failure of the
// lowest rank is printed (by that process): an error every process meets
// alike, such as a bad option, is printed once, and an error in a block of
// lines is the first one in file order, as a single process would report it.
struct StageFailed {};

template <typename Stage>
void run_stage(Processes& processes, RunReport& report, Stage&& stage) {
  std::string message;
  bool failed = false;
  try {
    stage();
  } catch (const ReadStopped& error) {
    // As a signal ends the fit (app/stop_signals.h).
    message = std::string("interrupted by ") + stop_signal_name(stop_signal()) +
              " while reading \"" + error.path() + "\"; nothing was fitted";
    failed = true;
  } catch (const RunError& error) {
    message = error.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    message = std::string("out of memory while ") + g_activity;
    failed = true;
  }
  const int first = processes.first_failed_rank(failed);
  if (first < 0) return;
  if (first == processes.rank()) {
    report.progress.clear();
    std::fprintf(stderr, "sparsefactor: %s\n", message.c_str());
  }
  throw StageFailed{};
}

int run(int argc, const char* const* argv, Processes& processes, RunReport& report) {
  const bool root = processes.rank() == 0;
  RunOptions options;
  run_stage(processes, report, [&] { options = parse_options(argc, argv); });
  if (print_help_or_version(options)) return 0;
  if (root) {
    for (const std::string& warning : options.warnings) {
      std::fprintf(stderr, "sparsefactor: warning: %s\n", warning.c_str());
    }
  }
  g_activity = "reading the input";
  MeasuredMatrixFile input;
  ResultDirectory directory;
  CommandRecord record;
  run_stage(processes, report, [&] {
    input = measure_matrix_file(
        options.y, options.sep, table_shape(options), [] { return stop_signal() != 0; });
    read_name_files(options, input);
    if (root) {
      check_output_directory(options.out);
      directory = open_result_directory(options.out);
      record = write_command_record(directory, argc, argv, input.N, input.P);
    }
  });
  const SampleRange range = processes.samples(input.N);
  MatrixRows rows;
  run_stage(processes, report, [&] { rows = read_matrix_rows(input, range.first, range.count); });
  // Every process meets the same flags, so the same verdict.
  processes.combine_flags(rows.seen_nonzero);
  run_stage(processes, report, [&] { check_nonzero_genes(input, rows.seen_nonzero); });
  // Its sums are exchanged, so outside a stage.
  const PreparedData prepared = prepare_data(rows.Y, input.N, options.centre, "--centre");
  report.summary.notes = preparation_notes(prepared);
  Eigen::MatrixXd Y;
  run_stage(processes, report, [&] {
    Y = std::move(rows.Y);
    if (root) {
      for (const std::string& note : report.summary.notes) record.add_line(note);
      close_command_record(record);
      for (const std::string& warning : prepared.warnings) {
        std::fprintf(stderr, "sparsefactor: warning: %s\n", warning.c_str());
      }
    }
  });
  g_activity = "building the model state";
  const std::uint64_t seed = processes.share_seed(root ? choose_seed(options) : 0);
  report.summary.seed = seed;
  report.summary.K_start = options.nf;
  report.summary.N = input.N;
  report.summary.fitted_data = fitted_data_text(input.N, input.P, input.names);
  report.summary.out_dir = options.out;
  ModelState state;
  run_stage(processes, report, [&] {
    state = init_model_state(std::move(Y), options.nf, seed);
    state.prune_underflow = options.prune_underflow;
    state.data_scale_exponent = prepared.scale_exponent;
    state.gene_means = prepared.gene_means;
    // The moments sum over the samples of all processes.
    state.N_AS_DOUBLE = static_cast<double>(input.N);
    state.INV_N = 1.0 / state.N_AS_DOUBLE;
  });
  // So do the factors' shares of the data, once every process holds its
  // state (an exchange inside a stage could wait for a process that failed).
  Eigen::MatrixXd y_square_sum = Eigen::MatrixXd::Constant(1, 1, state.Y_SQUARE_SUM);
  sum_over_samples(y_square_sum);
  state.Y_SQUARE_SUM = y_square_sum(0, 0);
  // Outside a stage for the same reason: their products sum over the samples.
  if (options.restarts > 1) {
    g_activity = "fitting the restarts";
    RestartOptions restart_options;
    restart_options.restarts = options.restarts;
    restart_options.seed = seed;
    restart_options.start = options.start;
    restart_options.first_sample = range.first;
    // The processes of a split fit exchange within every restart.
    restart_options.side_by_side = range.count == input.N;
    restart_options.total_samples = input.N;
    restart_options.stop_requested = [&processes] { return processes.any(stop_signal() != 0); };
    if (root) {
      restart_options.on_iteration = [&report](const ModelState& s, int nonzero_count) {
        report.progress.update(s.itr, s.K, nonzero_count);
      };
      report.fit_started = true;
      report.progress.start_fit();
    }
    const RestartConsensus consensus = fit_restarts(state, restart_options);
    if (consensus.last.end == FitEnd::kStopped) {
      return root ? exit_status(consensus.last, report) : 128 + stop_signal();
    }
    start_from_consensus(state, consensus.factors);
    report.summary.restarts = consensus.restarts;
    report.summary.K_found = state.K;
  } else if (options.start == StartValues::kRotatedComponents) {
    g_activity = "computing the starting loadings";
    start_from_rotated_components(state, seed);
  }
  g_activity = "fitting";
  FitLoopConfig config =
      processes.fit_loop_config(input.N, input.names, root ? &directory : nullptr);
  // Every process stops at the same iteration, or the others would wait.
  config.stop_requested = [&processes] { return processes.any(stop_signal() != 0); };
  // Only process 0 shows the progress and the summary.
  if (!root) {
    const FitResult result = run_fitting_loop(state, options.out, config);
    processes.describe_factors(state, input.N);
    if (result.end == FitEnd::kStopped) return 128 + stop_signal();
    return result.results_complete ? 0 : 1;
  }
  const FitResult result = fit(state, options.out, report, std::move(config));
  report.summary.factors = count_factor_kinds(processes.describe_factors(state, input.N));
  return exit_status(result, report);
}

// An error met by this process alone, after the start-up.
int end_after_error(const std::string& message, Processes& processes, RunReport& report) {
  report.progress.clear();
  processes.end_after_error(message);
  report_stopped_fit(report);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  enable_flush_to_zero();
  enable_reproducible_products();
  // A write past a file-size limit then fails with EFBIG, which the writers
  // report, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  // A closed standard output then fails a write, which the run reports and
  // outlives, instead of killing it.
  std::signal(SIGPIPE, SIG_IGN);
  catch_stop_signals();
  const std::unique_ptr<Processes> processes = start_processes(&argc, &argv);
  RunReport report;
  try {
    return run(argc, argv, *processes, report);
  } catch (const StageFailed&) {
    // A read ended by a signal ends as a fit ended by it.
    return stop_signal() != 0 ? 128 + stop_signal() : 1;
  } catch (const RunError& error) {
    return end_after_error(error.what(), *processes, report);
  } catch (const std::bad_alloc&) {
    return end_after_error(std::string("out of memory while ") + g_activity, *processes, report);
  }
}
