#include "app/fit_matrix.h"

#include <omp.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "app/command_record.h"
#include "app/forked_child.h"
#include "app/fp_mode.h"
#include "app/prepared_data.h"
#include "app/progress_line.h"
#include "app/restarts.h"
#include "fit/rotated_start.h"
#include "io/matrix_values.h"
#include "io/result_files.h"
#include "model/run_seed.h"

namespace {

// The OpenMP thread count of the calling thread for the life of the object;
// 0 keeps it. More threads than the processors this process may run on would
// only take turns on them, so the count stops there.
class ThreadCountScope {
 public:
  explicit ThreadCountScope(int threads) : saved_(omp_get_max_threads()) {
    if (threads > 0) omp_set_num_threads(std::min(threads, omp_get_num_procs()));
  }
  ~ThreadCountScope() { omp_set_num_threads(saved_); }
  ThreadCountScope(const ThreadCountScope&) = delete;
  ThreadCountScope& operator=(const ThreadCountScope&) = delete;

 private:
  int saved_;
};

// std::cout writes nowhere for the life of the object; its buffer and
// state are given back after.
class SilentStandardOutput {
 public:
  // The state must be read before the buffer is taken away, since rdbuf(nullptr) sets badbit;
  // state_ is declared ahead of saved_ to give that order.
  SilentStandardOutput() : state_(std::cout.rdstate()), saved_(std::cout.rdbuf(nullptr)) {}
  ~SilentStandardOutput() {
    // rdbuf() clears the state, so the saved state has to be put back after it.
    std::cout.rdbuf(saved_);
    std::cout.clear(state_);
  }
  SilentStandardOutput(const SilentStandardOutput&) = delete;
  SilentStandardOutput& operator=(const SilentStandardOutput&) = delete;

 private:
  std::ios_base::iostate state_;
  std::streambuf* saved_;
};

// The command line's order: checked, locked, cleared of a killed run's
// temporaries, then the run record; each error is one of the directory.
ResultDirectory prepare_output_directory(const FitMatrixOptions& options,
                                         int N,
                                         int P,
                                         const std::vector<std::string>& notes) {
  ResultDirectory dir;
  try {
    check_output_directory(options.out);
    dir = open_result_directory(options.out);
  } catch (const RunError& error) {
    throw OutputError(error.what());
  }
  std::vector<std::string> texts = {options.caller, "--nf", std::to_string(options.nf)};
  if (options.seed) texts.insert(texts.end(), {"--seed", std::to_string(*options.seed)});
  if (options.start != StartValues::kRotatedComponents) {
    texts.insert(texts.end(), {"--start", start_name(options.start)});
  }
  if (options.restarts != kDefaultRestarts) {
    texts.insert(texts.end(), {"--restarts", std::to_string(options.restarts)});
  }
  if (options.prune_underflow) texts.push_back("--prune-underflow");
  if (options.centre) texts.push_back("--centre");
  texts.insert(texts.end(), {"--out", options.out});
  std::vector<const char*> words;
  for (const std::string& text : texts) words.push_back(text.c_str());
  CommandRecord record =
      write_command_record(dir, static_cast<int>(words.size()), words.data(), N, P);
  for (const std::string& note : notes) record.add_line(note);
  close_command_record(record);
  return dir;
}

FitLoopConfig loop_config(const FitMatrixOptions& options,
                          ResultDirectory& dir,
                          ProgressLine& progress) {
  FitLoopConfig config;
  if (options.out.empty()) {
    config.snapshot_writer = [](const std::string&, int, const ModelState&) { return true; };
    config.final_marker_writer = [](const std::string&) { return true; };
  } else {
    config.snapshot_writer = [&options, &dir](const std::string&, int itr, const ModelState& s) {
      // The snapshot's "Iteration" line is the command line's; the host's
      // standard output is not ours to write on.
      const SilentStandardOutput silent;
      return write_snapshot(dir, itr, s, options.names);
    };
    config.final_marker_writer = [&dir](const std::string&) { return write_final_marker(dir); };
  }
  config.on_iteration = [&options, &progress](const ModelState& s, int nonzero_count) {
    progress.update(s.itr, s.K, nonzero_count);
    if (options.on_iteration) options.on_iteration(s.itr, s.K, nonzero_count);
  };
  config.before_snapshot = [&progress] { progress.clear(); };
  config.stop_requested = options.stop_requested;
  config.team_follows_free_cores = options.threads == 0 && !forked_after_fit();
  return config;
}

}  // namespace

FitMatrixResult fit_matrix(DataMatrix Y, const FitMatrixOptions& options) {
  const int P = static_cast<int>(Y.rows());
  const int N = static_cast<int>(Y.cols());
  if (options.nf < 1) {
    throw RunError("nf is " + std::to_string(options.nf) +
                   ": the number of factors must be a whole number from 1 to 2147483647");
  }
  convert_restarts("restarts", std::to_string(options.restarts));
  check_matrix_values(Y, options.names, options.first_number);
  watch_for_forks();
  const HostModeScope mode;
  // A forked child's team stays at the one thread it was given.
  const ThreadCountScope threads(forked_after_fit() ? 0 : options.threads);
  const PreparedData prepared = prepare_data(Y, N, options.centre, options.centre_option);
  ResultDirectory dir;
  if (!options.out.empty()) {
    dir = prepare_output_directory(options, N, P, preparation_notes(prepared));
  }

  FitMatrixResult result;
  result.warnings = prepared.warnings;
  result.seed = options.seed ? *options.seed : make_run_seed();
  result.state = init_model_state(std::move(Y), options.nf, result.seed);
  result.state.prune_underflow = options.prune_underflow;
  result.state.data_scale_exponent = prepared.scale_exponent;
  result.state.gene_means = prepared.gene_means;

  ProgressLine progress(stderr, options.progress_line, ProgressLine::Clock::now());
  progress.start_fit();
  // The line is taken off the terminal however the fit ends.
  struct ClearOnExit {
    ProgressLine& line;
    ~ClearOnExit() { line.clear(); }
  } clear_on_exit{progress};
  if (options.restarts > 1) {
    RestartOptions restart_options;
    restart_options.restarts = options.restarts;
    restart_options.seed = result.seed;
    restart_options.start = options.start;
    restart_options.team_follows_free_cores = options.threads == 0;
    restart_options.total_samples = N;
    // The caller's callback follows the fit of every sample only: its
    // iterations are the ones the results count.
    restart_options.on_iteration = [&progress](const ModelState& s, int nonzero_count) {
      progress.update(s.itr, s.K, nonzero_count);
    };
    restart_options.stop_requested = options.stop_requested;
    const RestartConsensus consensus = fit_restarts(result.state, restart_options);
    if (consensus.last.end == FitEnd::kStopped) {
      result.fit = consensus.last;
      return result;
    }
    start_from_consensus(result.state, consensus.factors);
    result.restarts = consensus.restarts;
    result.K_found = result.state.K;
  } else if (options.start == StartValues::kRotatedComponents) {
    start_from_rotated_components(result.state, result.seed, options.threads == 0);
  }
  result.fit = run_fitting_loop(result.state, options.out, loop_config(options, dir, progress));
  result.factors = describe_factors(result.state);
  result.factor_counts = count_factor_kinds(result.factors);
  return result;
}
