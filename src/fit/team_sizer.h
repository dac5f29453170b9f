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
// each window, so a fit follows other programs as they start and end.
//
// On a machine whose every core is taken, the free cores say nothing of
// the share the kernel would give a larger team: that share depends on how
// the scheduler groups the other programs (a session's or a user's
// programs share one weight), which a process cannot see. So once the
// free cores are all taken, the team searches above them by the fit's own
// speed: now and then one window runs on a few more threads (or, after a
// larger team did no better, on fewer), and the team keeps that size only
// if its window ran more iterations per second than the mean of the window
// before it and the window after it, which run on the team kept so far. A
// load that rises or falls steadily makes the window after a probe faster
// or slower along with it, so the drift is not taken for the probe's gain.
// A probe that loses is tried again less and less often. When other
// programs take back free cores, the team falls to what is left, but not
// below the size the search last found worth having above them.
//
// The thread count never changes a value (every pass gives the same bits
// on any number of threads), so sizing by the clock is safe. A thread count
// the user fixed with OMP_NUM_THREADS (or the host with threads=) is kept as
// it is; so is the team where /proc/stat cannot be read.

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

// The search above the free cores, one decision per window: the team of
// the next window from the free cores' team (`floor`) and the speed of the
// window that has just ended, which ran on team().
class TeamSearch {
 public:
  // A `team` above `floor` is taken as a size found above the free cores.
  TeamSearch(int team, int limit, int floor);
  int team() const { return team_; }
  // `iterations_per_second` of the window just ended; returns the team of
  // the next window, between `floor` and the limit.
  int next(int floor, double iterations_per_second);

 private:
  // Starts a search from a new floor, with no speed measured yet.
  void restart(int settled);

  enum class Phase { kSettled, kProbe, kAfterProbe };
  int limit_;
  int team_;       // the team of the window running now
  int settled_;    // the size the search keeps between probes
  int base_;       // the floor when the search started from it
  int found_ = 0;  // the last size above the floor a probe won, or 0
  Phase phase_ = Phase::kSettled;
  double before_speed_ = 0.0;  // of the last window on the settled team; 0 unknown
  int probe_team_ = 0;
  double probe_speed_ = 0.0;
  int direction_ = 1;  // of the next probe: +1 a larger team, -1 a smaller one
  int hold_ = 0;       // windows left before the next probe
  int hold_length_ = 1;
  int up_halvings_ = 0;  // larger probes lost since the last that won
};

class TeamSizer {
 public:
  // Sizes the team for the first window from the tasks running now; the
  // team stays between 1 and the thread count OpenMP would use. With
  // `follow_free_cores` false the team keeps that count, as it does when
  // OMP_NUM_THREADS is set.
  explicit TeamSizer(bool follow_free_cores = true);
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
  int limit_ = 1;
  TeamSearch search_{1, 1, 1};
  int window_iterations_ = 0;
  int cores_ = 1;
  cpu_set_t core_set_;
  CoreTicks ticks_;
  double own_ticks_ = 0.0;
  Clock::time_point window_start_;
};
