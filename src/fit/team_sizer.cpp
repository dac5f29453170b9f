#include "fit/team_sizer.h"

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

int team_limit(int threads, int cores) { return std::max(1, std::min(threads, cores)); }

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

int free_core_count(const CoreTicks& before, const CoreTicks& after, double own_ticks, int cores) {
  const double window = (after.total - before.total) / static_cast<double>(cores);
  if (!(window > 0.0)) return cores;
  const double others = ((after.busy - before.busy) - own_ticks) / window;
  const double free = static_cast<double>(cores) - std::max(0.0, others);
  return std::max(1, static_cast<int>(std::floor(free + 0.5)));
}

TeamSizer::TeamSizer() {
  saved_threads_ = omp_get_max_threads();
  if (std::getenv("OMP_NUM_THREADS") != nullptr) return;
  if (sched_getaffinity(0, sizeof core_set_, &core_set_) != 0) return;
  cores_ = CPU_COUNT(&core_set_);
  const std::string stat_text = read_proc_stat();
  ticks_ = parse_core_ticks(stat_text, core_set_);
  if (!(ticks_.total > 0.0)) return;
  active_ = true;
  own_ticks_ = own_ticks();
  window_start_ = Clock::now();
  // The running tasks include this one.
  const int running_others = std::max(0, parse_running_tasks(stat_text) - 1);
  omp_set_num_threads(team_limit(std::min(saved_threads_, cores_ - running_others), cores_));
}

TeamSizer::~TeamSizer() { omp_set_num_threads(saved_threads_); }

void TeamSizer::refresh() {
  if (!active_) return;
  const Clock::time_point now = Clock::now();
  if (now - window_start_ < kWindow) return;
  const CoreTicks ticks = parse_core_ticks(read_proc_stat(), core_set_);
  const double own = own_ticks();
  const int free = free_core_count(ticks_, ticks, own - own_ticks_, cores_);
  omp_set_num_threads(team_limit(std::min(saved_threads_, free), cores_));
  ticks_ = ticks;
  own_ticks_ = own;
  window_start_ = now;
}
