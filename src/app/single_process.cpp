// The run on one process holding every sample: nothing to agree on, nothing
// to exchange.

#include <cstdio>
#include <memory>

#include "app/processes.h"
#include "io/result_files.h"

namespace {

class SingleProcess : public Processes {
 public:
  int rank() const override { return 0; }
  SampleRange samples(int N) const override { return SampleRange{0, N}; }
  // The only rank is 0, so a failure here is always rank 0's; -1 still means that nothing failed.
  int first_failed_rank(bool failed) override { return failed ? 0 : -1; }
  bool any(bool flag) override { return flag; }
  void combine_flags(std::vector<char>&) override {}
  std::uint64_t share_seed(std::uint64_t seed) override { return seed; }
  // The writers ignore the directory text they are handed and write through `dir`, which must not
  // be null when they run. `names` is held by reference, so it must outlive the returned config.
  FitLoopConfig fit_loop_config(int, const TableNames& names, ResultDirectory* dir) const override {
    FitLoopConfig config;
    config.snapshot_writer = [&names, dir](const std::string&, int itr, const ModelState& s) {
      return write_snapshot(*dir, itr, s, names);
    };
    config.final_marker_writer = [dir](const std::string&) { return write_final_marker(*dir); };
    return config;
  }
  std::vector<FactorRow> describe_factors(const ModelState& state, int) override {
    // The leading :: reaches the free function; without it the name would find this member, which
    // takes two arguments.
    return ::describe_factors(state);
  }
  // Only prints and then returns, so ending the run is left to the caller.
  void end_after_error(const std::string& message) override {
    std::fprintf(stderr, "sparsefactor: %s\n", message.c_str());
  }
};

}  // namespace

std::unique_ptr<Processes> start_processes(int*, char***) {
  return std::make_unique<SingleProcess>();
}
