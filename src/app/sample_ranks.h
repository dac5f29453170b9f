#pragma once

// A run whose samples are split over MPI processes (the build with
// SPARSEFACTOR_MPI): the process group, the block of samples each process
// holds, and the few exchanges outside the update steps (the flags of the
// reader's zero-variable check, the seed, whether a start-up stage failed
// somewhere, and the results a snapshot gathers on process 0).
//
// Process r of R holds the input lines [N r / R, N (r + 1) / R), so the
// blocks are contiguous, in file order, and differ in size by at most one.
// Process 0 is the one that talks: it alone writes standard output (the
// others' goes to /dev/null), the seed line, the progress line, the summary,
// the run record and the result files.

#include <cstdint>
#include <string>
#include <vector>

#include "app/processes.h"
#include "io/result_directory.h"
#include "io/table_names.h"
#include "model/factor_table.h"
#include "model/model_state.h"

// MPI for the life of the object; the processes other than 0 have their
// standard output sent to /dev/null.
class ProcessGroup {
 public:
  ProcessGroup(int* argc, char*** argv);
  ~ProcessGroup();
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
};

int process_rank();
int process_count();

// Ends every process of the job with status 1, from any one of them.
[[noreturn]] void abort_processes();

// The block of `rank` among `ranks` processes for N lines.
SampleRange sample_range(int N, int rank, int ranks);

// The lowest rank on which `failed` is true, or -1 when it is false on all;
// every process gets the same answer.
int first_failed_rank(bool failed);

// Every flag becomes 1 where it is 1 on any process.
void combine_flags(std::vector<char>& flags);

// Process 0's seed, on every process.
std::uint64_t broadcast_seed(std::uint64_t seed);

// A snapshot of the whole fit: process 0 gathers EX from every process (N
// samples in all), writes the result files into `dir` (its own; null on the
// others) and says on every process whether all of them were written.
bool write_snapshot_of_all_samples(
    ResultDirectory* dir, int itr, const ModelState& state, int N, const TableNames& names);

// The factor table of the whole fit on process 0 (gathering EX); empty on
// the other processes, which must call it too.
std::vector<FactorRow> describe_factors_of_all_samples(const ModelState& state, int N);

// The final marker, written by process 0; its success on every process.
bool write_final_marker_once(ResultDirectory* dir);
