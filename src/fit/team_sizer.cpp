#include "fit/team_sizer.h"

#include <dirent.h>
#include <omp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// Long enough that the tick counts (100 a second per core) measure the
// load to a fraction of a core; short enough that a fit follows a program
// that starts or ends within a second.
constexpr std::chrono::milliseconds kWindow(250);

std::string read_proc_stat() {
  std::ifstream in("/proc/stat");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// This process's CPU time, all its threads, in clock ticks.
double own_ticks() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  const double seconds =
      static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
      1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  return seconds * static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This process's threads that are running now. Right after a parallel
// pass (the start's, before the loop) every thread of its team is still
// spinning, which the machine's count of running tasks takes in.
int own_running_threads() {
  int running = 0;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  while (const dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    std::ifstream in(std::string("/proc/self/task/") + task->d_name + "/stat");
    std::string text;
    std::getline(in, text);
    if (thread_is_running(text)) ++running;
  }
  closedir(tasks);
  return std::max(1, running);
}

int team_limit(int threads, int cores) { return std::max(1, std::min(threads, cores)); }

// A probe is kept when its window is this much faster than the mean of the
// windows on either side of it, which is what the team kept would have run
// at in between if the load drifted steadily: the speed of windows on the
// same team differs by a few percent on a busy machine, and iterations get
// cheaper as loadings are zeroed.
constexpr double kProbeGain = 1.1;
// Windows between two probes that lose, at most (two seconds).
constexpr int kLongestHold = 8;

// A window on a larger team is cut short once it has taken this much longer
// than its iterations took on the team before, plus a few milliseconds for
// an iteration that met a moment's load. A team too large for the share of
// the cores the fit gets can run twenty times slower than a team that fits
// (seen with 30 competing processes on 15 cores, 6 threads against 4): a
// whole window of it cost as much as the search could ever win back.
constexpr double kCutShortRatio = 1.5;
constexpr double kCutShortSlack = 0.01;  // seconds

// The step of a probe from a team of `team` threads: half of it upwards,
// so the search reaches any size in a few windows, halved again for each
// larger probe that has lost since the last that won, so that the sizes in
// between are tried too; a quarter downwards.
int probe_step(int team, int direction, int halvings) {
  return direction * std::max(1, direction > 0 ? (team / 2) >> halvings : team / 4);
}

}  // namespace

CoreTicks parse_core_ticks(const std::string& stat_text, const cpu_set_t& cores) {
  CoreTicks ticks;
  std::istringstream lines(stat_text);
  std::string line;
  while (std::getline(lines, line)) {
    // "cpu" alone is the machine's sum; "cpuN" is core N.
    if (line.compare(0, 3, "cpu") != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') {
      continue;
    }
    std::istringstream fields(line.substr(3));
    int core = 0;
    fields >> core;
    if (core < 0 || core >= CPU_SETSIZE || !CPU_ISSET(core, &cores)) continue;
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    double value[8] = {};
    for (double& v : value) fields >> v;
    double total = 0.0;
    for (double v : value) total += v;
    ticks.total += total;
    ticks.busy += total - value[3] - value[4];
  }
  return ticks;
}

int parse_running_tasks(const std::string& stat_text) {
  const std::string key = "\nprocs_running ";
  const std::size_t at = stat_text.find(key);
  if (at == std::string::npos) return 0;
  return std::atoi(stat_text.c_str() + at + key.size());
}

bool thread_is_running(const std::string& thread_stat_text) {
  const std::size_t name_end = thread_stat_text.rfind(')');
  return name_end != std::string::npos && thread_stat_text.compare(name_end, 3, ") R") == 0;
}

int free_core_count(const CoreTicks& before, const CoreTicks& after, double own_ticks, int cores) {
  const double window = (after.total - before.total) / static_cast<double>(cores);
  if (!(window > 0.0)) return cores;
  const double others = ((after.busy - before.busy) - own_ticks) / window;
  const double free = static_cast<double>(cores) - std::max(0.0, others);
  return std::max(1, static_cast<int>(std::floor(free + 0.5)));
}

TeamSearch::TeamSearch(int team, int limit, int floor)
    : limit_(limit), team_(team), settled_(team), base_(floor), found_(team > floor ? team : 0) {}

void TeamSearch::restart(int settled) {
  settled_ = settled;
  phase_ = Phase::kSettled;
  before_speed_ = 0.0;
  hold_ = 0;
}

void TeamSearch::advance(double iterations_per_second) {
  switch (phase_) {
    case Phase::kSettled:
      before_speed_ = iterations_per_second;
      break;
    case Phase::kProbe:
      // Back on the settled team for one window, to compare with the probe.
      probe_speed_ = iterations_per_second;
      phase_ = Phase::kAfterProbe;
      break;
    case Phase::kAfterProbe:
      phase_ = Phase::kSettled;
      if (probe_speed_ > kProbeGain * 0.5 * (before_speed_ + iterations_per_second)) {
        settled_ = probe_team_;
        before_speed_ = probe_speed_;
        found_ = settled_ > base_ ? settled_ : 0;
        hold_ = 0;
        hold_length_ = 1;
        up_halvings_ = 0;
      } else {
        if (direction_ > 0) up_halvings_ = std::min(up_halvings_ + 1, 8);
        // The other way next time; the same way again only after it.
        before_speed_ = iterations_per_second;
        direction_ = -direction_;
        hold_ = hold_length_;
        hold_length_ = std::min(2 * hold_length_, kLongestHold);
      }
      break;
  }
}

int TeamSearch::next(int floor, double iterations_per_second, bool cut_short) {
  floor = std::max(1, std::min(floor, limit_));
  const bool was_jump = jumped_;
  jumped_ = false;
  reference_speed_ = 0.0;
  if (was_jump && cut_short) {
    // The free cores just taken were not free in fact: their tick counts
    // came from a lull in other work, or from work that the fit's threads
    // then shared their cores with. Go back to the team before them, and
    // believe no free cores above it for a while, nor probe.
    ceiling_ = jump_from_;
    ceiling_windows_ = ceiling_length_;
    ceiling_length_ = std::min(2 * ceiling_length_, kLongestHold);
    base_ = std::min(base_, jump_from_);
    restart(jump_from_);
    before_speed_ = jump_speed_;
    hold_ = ceiling_windows_;
  } else {
    if (was_jump) ceiling_length_ = 1;
    advance(iterations_per_second);
  }
  if (ceiling_windows_ > 0) {
    --ceiling_windows_;
    floor = std::min(floor, ceiling_);
  }
  if (floor > settled_) {
    // Free cores are worth taking, unless the window on them is cut short.
    if (floor > team_) {
      jumped_ = true;
      jump_from_ = settled_;
      jump_speed_ = iterations_per_second;
      reference_speed_ = iterations_per_second;
    }
    base_ = floor;
    hold_length_ = 1;
    up_halvings_ = 0;
    direction_ = 1;
    restart(floor);
  } else if (floor < base_) {
    // Other programs took back cores the search started from: keep the
    // size it found above them, if any, and then try a smaller team first.
    base_ = floor;
    restart(std::max(floor, std::min(settled_, found_)));
    direction_ = settled_ > floor ? -1 : 1;
  }
  team_ = settled_;
  if (phase_ == Phase::kSettled && before_speed_ > 0.0) {
    if (hold_ > 0) {
      --hold_;
    } else {
      const int probe = std::max(
          floor, std::min(limit_, settled_ + probe_step(settled_, direction_, up_halvings_)));
      if (probe != settled_) {
        phase_ = Phase::kProbe;
        probe_team_ = probe;
        team_ = probe;
        if (probe > settled_) reference_speed_ = before_speed_;
      } else {
        direction_ = -direction_;
      }
    }
  }
  return team_;
}

TeamSizer::TeamSizer(bool follow_free_cores) {
  saved_threads_ = omp_get_max_threads();
  if (!follow_free_cores || std::getenv("OMP_NUM_THREADS") != nullptr) return;
  if (sched_getaffinity(0, sizeof core_set_, &core_set_) != 0) return;
  cores_ = CPU_COUNT(&core_set_);
  const std::string stat_text = read_proc_stat();
  ticks_ = parse_core_ticks(stat_text, core_set_);
  if (!(ticks_.total > 0.0)) return;
  active_ = true;
  own_ticks_ = own_ticks();
  window_start_ = Clock::now();
  // The running tasks include this process's own threads.
  const int running_others = std::max(0, parse_running_tasks(stat_text) - own_running_threads());
  limit_ = team_limit(saved_threads_, cores_);
  const int floor = team_limit(std::min(saved_threads_, cores_ - running_others), cores_);
  // With no core free, the search starts from the team that would get the
  // cores' share of one task in (running tasks / cores): the fit's session
  // has a weight of its own beside the others', and a whole fit can be
  // over in a few windows, too soon to climb from one thread. Measured
  // with 30 competing processes on 15 cores: 4-6 threads ran four times
  // faster than one, 8 threads three times slower than 4.
  const int team = running_others >= cores_
                       ? team_limit(cores_ * cores_ / (cores_ + running_others), limit_)
                       : floor;
  search_ = TeamSearch(team, limit_, floor);
  free_ = floor;
  omp_set_num_threads(team);
}

TeamSizer::~TeamSizer() { omp_set_num_threads(saved_threads_); }

void TeamSizer::refresh() {
  if (!active_) return;
  // Called at the start of each iteration: the end of the one before.
  ++window_iterations_;
  const Clock::time_point now = Clock::now();
  const double seconds = std::chrono::duration<double>(now - window_start_).count();
  const double iterations = static_cast<double>(window_iterations_);
  const double reference = search_.reference_speed();
  const bool cut_short =
      reference > 0.0 && seconds > kCutShortRatio * iterations / reference + kCutShortSlack;
  if (!cut_short && now - window_start_ < kWindow) return;
  const CoreTicks ticks = parse_core_ticks(read_proc_stat(), core_set_);
  const double own = own_ticks();
  // A window cut short is too short for the tick counts (a hundred a second
  // a core) to tell the free cores: the last whole window's count stands.
  if (!cut_short) {
    free_ = std::min(limit_, free_core_count(ticks_, ticks, own - own_ticks_, cores_));
  }
  omp_set_num_threads(search_.next(free_, iterations / seconds, cut_short));
  window_iterations_ = 0;
  ticks_ = ticks;
  own_ticks_ = own;
  window_start_ = now;
}
