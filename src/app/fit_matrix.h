#pragma once

// The fit of a matrix already in memory, for a program that embeds the
// library (the Python module, the R package): the start-up of main.cpp
// without the option scan and the reader. The values are checked as the
// reader checks them, the output directory (if any) is checked and locked
// and receives the command line's files, snapshots included, and the fit
// runs with the command line's floating-point mode, so a matrix, seed and
// options give the bits the program gives. The host's own settings (the
// calling thread's floating-point mode, the OpenMP thread count, OpenBLAS's
// threads) are put back afterwards, however the fit ends.
//
// Nothing here ends the process, prints on standard output (the host's
// own, where the command line prints its "Iteration" lines), prints the
// seed or installs signal handlers: errors are thrown, and the host decides
// through the callbacks when to stop.

#include <Eigen/Dense>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/run_options.h"
#include "base/run_error.h"
#include "fit/fitting_loop.h"
#include "io/table_names.h"
#include "model/factor_table.h"
#include "model/model_state.h"

// An error of the output directory (it cannot be used, it is locked by
// another run, its lock file is not a plain file), apart from the errors of
// the input, so a host can raise its own kind of error for files.
class OutputError : public RunError {
 public:
  explicit OutputError(const std::string& message) : RunError(message) {}
};

struct FitMatrixOptions {
  int nf = 50;                        // initial number of factors K
  std::optional<std::uint64_t> seed;  // unset: make_run_seed()
  StartValues start = StartValues::kRotatedComponents;
  // Fits of subsets whose consensus starts the fit (app/restarts.h); 1 is a
  // single fit.
  int restarts = kDefaultRestarts;
  bool prune_underflow = false;
  // Subtract each gene's mean before the fit; `centre_option` is how the
  // caller spells the option, for the warning on data not centred.
  bool centre = false;
  std::string centre_option = "--centre";
  // The OpenMP team of the fit, fixed at that size; 0 lets it follow the
  // cores that other work leaves free, as the command line's does.
  int threads = 0;
  // The existing directory for the result files; empty writes none.
  std::string out;
  // The caller's name ("sparsefactor.fit"), first word of the run record
  // "command.txt": the record shows the options as the command line's words.
  std::string caller = "sparsefactor";
  // Genes and samples, or empty lists (numbered from 1); for the messages,
  // the result tables and the factor table.
  TableNames names;
  // Where the messages' numbers of genes and samples without names start:
  // 1, or 0 for a host whose arrays count from 0.
  int first_number = 1;
  // Draws the command line's progress line on standard error.
  bool progress_line = false;
  // Called after every iteration, as the progress line is; may be empty.
  std::function<void(int itr, int K, long long nonzero_count)> on_iteration;
  // Asked between iterations; true ends the fit there. May be empty.
  std::function<bool()> stop_requested;
};

struct FitMatrixResult {
  // As the fit left it: LAM, EX and the rest, K factors, of the data as
  // centred and scaled for the fit; in_data_units (model/data_units.h) with
  // state.data_scale_exponent gives each quantity in the data's units, as
  // the result files hold them.
  ModelState state;
  FitResult fit;
  std::uint64_t seed = 0;
  std::vector<FactorRow> factors;
  FactorCounts factor_counts;
  // On data that the model describes badly as given (app/prepared_data.h),
  // for the host to show as its warnings.
  std::vector<std::string> warnings;
  // Restarts whose consensus started the fit (0 for a single fit), and the
  // factors found by at least half of them.
  int restarts = 0;
  int K_found = 0;
};

// Y is P genes x N samples, read and never written: a view of the caller's
// memory (which must outlive the result's state) or a matrix moved in.
// Throws RunError for values the reader refuses (an empty matrix, a value
// that is not finite, a gene 0.0 in every sample), for an nf below 1 and for
// restarts outside 1 to kMaxRestarts; OutputError for the output directory;
// AllocationError or std::bad_alloc when memory runs out. A fit ended by
// stop_requested returns normally, with fit.end == FitEnd::kStopped.
FitMatrixResult fit_matrix(DataMatrix Y, const FitMatrixOptions& options);
