#pragma once

// Where a run takes place: one process holding every sample, or a group of
// MPI processes each holding a contiguous block of them. The start-up in
// main.cpp runs the same steps either way; what differs per process sits
// behind this interface. The build links one implementation:
// single_process.cpp, or split_processes.cpp with SPARSEFACTOR_MPI.
//
// Process 0 is the one that talks: it alone checks the output directory,
// writes the run record, standard output, the seed line, the progress line,
// the summary and the result files.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fit/fitting_loop.h"
#include "io/result_directory.h"
#include "io/table_names.h"
#include "model/factor_table.h"

struct SampleRange {
  int first = 0;  // first line (from 0)
  int count = 0;  // lines
};

class Processes {
 public:
  virtual ~Processes() = default;

  // This process's number, 0 to count - 1.
  virtual int rank() const = 0;

  // The lines of an input of N lines that this process reads.
  virtual SampleRange samples(int N) const = 0;

  // The lowest rank on which `failed` is true, or -1 when it is false on
  // all; every process gets the same answer.
  virtual int first_failed_rank(bool failed) = 0;

  // Whether `flag` is true on any process; every process gets the answer.
  virtual bool any(bool flag) = 0;

  // Every flag becomes 1 where it is 1 on any process.
  virtual void combine_flags(std::vector<char>& flags) = 0;

  // Process 0's seed, on every process.
  virtual std::uint64_t share_seed(std::uint64_t seed) = 0;

  // The fitting loop's settings for a fit of N samples in all: writers that
  // name the genes and samples by `names` and write into `dir` (process 0's
  // output directory, null on the others; both must outlive the fit), and
  // gather every process's samples where they are split.
  virtual FitLoopConfig fit_loop_config(int N,
                                        const TableNames& names,
                                        ResultDirectory* dir) const = 0;

  // The table of the factors of the whole fit, on process 0 (empty on the
  // others, which must call it too).
  virtual std::vector<FactorRow> describe_factors(const ModelState& state, int N) = 0;

  // Reports an error that this process met alone, after the start-up (the
  // others cannot know of it). Returns where the run can end with status 1
  // by itself; with the samples split the others would wait for this process
  // in their next exchange, so the whole job ends here.
  virtual void end_after_error(const std::string& message) = 0;
};

// Starts the processes of the run (MPI, for the split build) for the life of
// the returned object; may take MPI's own words out of the command line.
std::unique_ptr<Processes> start_processes(int* argc, char*** argv);
