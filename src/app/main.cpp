// The start-up order of a run, one call per step: floating-point mode,
// options, input measured, output directory checked and cleared of an
// earlier run's marker, run record, input read
// and transposed, record closed, state seeded and built, fit. Every error of
// the edges arrives here as a RunError, after unwinding has closed the files,
// and ends the run with status 1.

#include <Eigen/Dense>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "app/command_record.h"
#include "app/fp_mode.h"
#include "app/run_error.h"
#include "app/run_options.h"
#include "fit/fitting_loop.h"
#include "io/matrix_reader.h"
#include "io/result_files.h"
#include "model/model_state.h"
#include "model/run_seed.h"

namespace {

// Y_TMP is released as soon as Y holds its transpose, so the two coexist
// only during the copy.
Eigen::MatrixXd transpose_into_y(RowMajorMatrixXd Y_TMP) {
  Eigen::MatrixXd Y = Y_TMP.transpose();
  Y_TMP.resize(0, 0);
  return Y;
}

std::uint64_t choose_seed(const RunOptions& options) {
  const std::uint64_t seed = options.seed ? *options.seed : make_run_seed();
  std::fprintf(stderr, "sparsefactor: seed %llu\n", static_cast<unsigned long long>(seed));
  return seed;
}

int exit_status(const FitResult& result, const std::string& out) {
  if (!result.results_complete) {
    std::fprintf(stderr,
                 "sparsefactor: the results in \"%s\" are incomplete: see the errors above\n",
                 out.c_str());
    return 1;
  }
  if (result.end == FitEnd::kIterationLimit) {
    if (result.last_snapshot_itr >= 0) {
      std::fprintf(stderr,
                   "sparsefactor: the fit did not converge within 999,999 iterations; the last "
                   "results in \"%s\" are the snapshot of iteration %d\n",
                   out.c_str(),
                   result.last_snapshot_itr);
    } else {
      std::fprintf(stderr,
                   "sparsefactor: the fit did not converge within 999,999 iterations and wrote "
                   "no snapshot\n");
    }
  }
  return 0;
}

int run(int argc, const char* const* argv) {
  const RunOptions options = parse_options(argc, argv);
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs("sparsefactor " SPARSEFACTOR_VERSION "\n", stdout);
    return 0;
  }
  MeasuredMatrixFile input = measure_matrix_file(options.y, options.sep);
  check_output_directory(options.out);
  remove_stale_final_marker(options.out);
  CommandRecord record = write_command_record(options, argc, argv, input.N, input.P);
  Eigen::MatrixXd Y =
      transpose_into_y(read_matrix_values(input.file, input.N, input.P, options.sep));
  close_command_record(record);
  ModelState state = init_model_state(std::move(Y), options.nf, choose_seed(options));
  const FitResult result = run_fitting_loop(state, options.out);
  return exit_status(result, options.out);
}

}  // namespace

int main(int argc, char** argv) {
  enable_flush_to_zero();
  // A write past a file-size limit then fails with EFBIG, which the writers
  // report, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const RunError& error) {
    std::fprintf(stderr, "sparsefactor: %s\n", error.what());
    return 1;
  }
}
