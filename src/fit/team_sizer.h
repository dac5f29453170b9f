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
// A window on a larger team than the window before it (a probe, or free
// cores just taken) is cut short as soon as it runs far slower than that
// window did: a team too large for the share of the cores the fit gets can
// be twenty times slower, and a whole window of it cost more than the
// search wins. Free cores whose window is cut short were not free in fact
// (a lull in other work, or work the fit's threads then shared cores with):
// the team goes back, and free cores above it are not believed for one
// window, then two, four and eight after each such return.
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

// True when the text of a thread's /proc/PID/task/TID/stat shows it
// running ("R"): the state follows the last ')', which closes the name.
bool thread_is_running(const std::string& thread_stat_text);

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
  // The speed the window now running is held to, in iterations per second:
  // when it runs on a larger team than the window before it (a probe, or
  // free cores just taken), that window's speed; otherwise 0.
  double reference_speed() const { return reference_speed_; }
  // `iterations_per_second` of the window just ended, `cut_short` when it
  // was ended early for running far below its reference speed; returns the
  // team of the next window, between `floor` and the limit.
  int next(int floor, double iterations_per_second, bool cut_short = false);

 private:
  // Starts a search from a new floor, with no speed measured yet.
  void restart(int settled);
  // Moves the probe's phases on by the window just ended.
  void advance(double iterations_per_second);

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
  double reference_speed_ = 0.0;
  // Free cores taken at the last window's end: the team before them and its
  // speed, for going back when they were not free in fact.
  bool jumped_ = false;
  int jump_from_ = 0;
  double jump_speed_ = 0.0;
  // After such a return, the free cores are believed only up to `ceiling_`
  // for `ceiling_windows_` more windows; each return doubles the wait.
  int ceiling_ = 0;
  int ceiling_windows_ = 0;
  int ceiling_length_ = 1;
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
  int free_ = 1;  // the free cores of the last whole window, at most the limit
  Clock::time_point window_start_;
};
