// The run with its samples split over MPI processes, on the exchanges of
// sample_ranks.h.

#include <cstdio>
#include <memory>

#include "app/processes.h"
#include "app/sample_ranks.h"

namespace {

class SplitProcesses : public Processes {
 public:
  SplitProcesses(int* argc, char*** argv) : group_(argc, argv) {}

  int rank() const override { return process_rank(); }

  // Blocks come from integer division: 10 lines on 4 processes start at 0, 2, 5 and 7 and hold 2,
  // 3, 2 and 3 lines.
  SampleRange samples(int N) const override {
    return sample_range(N, process_rank(), process_count());
  }

  int first_failed_rank(bool failed) override { return ::first_failed_rank(failed); }
  // Rank 0 is a valid answer, hence >= 0: with the flag set on ranks 2 and 5 the result is 2, with
  // none it is -1.
  bool any(bool flag) override { return ::first_failed_rank(flag) >= 0; }
  void combine_flags(std::vector<char>& flags) override { ::combine_flags(flags); }
  std::uint64_t share_seed(std::uint64_t seed) override { return broadcast_seed(seed); }

  FitLoopConfig fit_loop_config(int N,
                                const TableNames& names,
                                ResultDirectory* dir) const override {
    FitLoopConfig config;
    // N is captured because the state holds only this process's samples. Both writers communicate,
    // so every process must call them, in the same order, or the others wait; `dir` is used on
    // process 0 alone.
    config.snapshot_writer = [N, &names, dir](const std::string&, int itr, const ModelState& s) {
      return write_snapshot_of_all_samples(dir, itr, s, N, names);
    };
    config.final_marker_writer = [dir](const std::string&) { return write_final_marker_once(dir); };
    return config;
  }

  std::vector<FactorRow> describe_factors(const ModelState& state, int N) override {
    return describe_factors_of_all_samples(state, N);
  }

  // Does not return: a process that merely stopped would leave the others waiting in their next
  // exchange.
  void end_after_error(const std::string& message) override {
    std::fprintf(stderr, "sparsefactor: process %d: %s\n", process_rank(), message.c_str());
    abort_processes();
  }

 private:
  // Starts MPI when constructed and finalizes it when destroyed, so this object must outlive every
  // exchange.
  ProcessGroup group_;
};

}  // namespace

std::unique_ptr<Processes> start_processes(int* argc, char*** argv) {
  return std::make_unique<SplitProcesses>(argc, argv);
}
