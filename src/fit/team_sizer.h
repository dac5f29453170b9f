#pragma once

// The size of the OpenMP team the fit's passes run on, chosen from the cores
// that other work leaves free, not from those that exist. Every pass waits
// at its end for its slowest thread: on a machine where other programs keep
// some cores busy, a team as large as the machine has threads that wait for
// a core, and the passes wait for them (two programs on 6 of 15 cores made
// a fit on 15 threads eight times slower than on one). A team no larger
// than the free cores never waits for one, and its threads, which spin for
// a while at the end of a pass before they sleep, spin only on cores that
// nothing else wants.
//
// The free cores are measured from the kernel's tick counts of the cores
// this process may run on (/proc/stat), less this process's own CPU time,
// over windows of a quarter of a second, and the team is re-sized after
// each window, so a fit follows other programs as they start and end. The
// thread count never changes a value (every pass gives the same bits on any
// number of threads), so sizing by the clock is safe. A thread count the
// user fixed with OMP_NUM_THREADS is kept as it is; so is the team where
// /proc/stat cannot be read.

#include <sched.h>

#include <chrono>
#include <string>

// Busy and total time, in clock ticks, summed over a set of cores.
struct CoreTicks {
  double busy = 0.0;  // all but idle and I/O wait; time taken by the host (steal) is busy
  double total = 0.0;
};

// Sums the per-core lines ("cpuN ...") of /proc/stat text for the cores in
// `cores`.
CoreTicks parse_core_ticks(const std::string& stat_text, const cpu_set_t& cores);

// The runnable tasks of the whole machine ("procs_running"), or 0 when the
// text has none.
int parse_running_tasks(const std::string& stat_text);

// The cores of `cores` left free by other work between two readings, when
// this process used `own_ticks` of CPU time in between, rounded to the
// nearest whole core and at least 1.
int free_core_count(const CoreTicks& before, const CoreTicks& after, double own_ticks, int cores);

class TeamSizer {
 public:
  // Sizes the team for the first window from the tasks running now; the
  // team stays between 1 and the thread count OpenMP would use.
  TeamSizer();
  // Puts back the thread count OpenMP had before.
  ~TeamSizer();
  TeamSizer(const TeamSizer&) = delete;
  TeamSizer& operator=(const TeamSizer&) = delete;

  // Called once per iteration: re-sizes the team once a window has passed.
  void refresh();

 private:
  using Clock = std::chrono::steady_clock;

  bool active_ = false;
  int saved_threads_ = 1;
  int cores_ = 1;
  cpu_set_t core_set_;
  CoreTicks ticks_;
  double own_ticks_ = 0.0;
  Clock::time_point window_start_;
};
