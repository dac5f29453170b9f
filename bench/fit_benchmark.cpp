// Measures the fit on a planted sparse matrix (a tenth of the starting
// factors, each on a random tenth of the variables, unless --planted says
// otherwise), so the steps see realistic values. Two modes:
//  - iterations (the default): the first iterations, before any factor is
//    removed, so K stays fixed, each against its floor (the three dense
//    products of an iteration), the time of each step, the peak memory and
//    the reader's throughput;
//  - --fit: a whole fit to convergence, the time a user waits, with the
//    iterations it took and the time per iteration, the start's time and
//    the peak memory; with --in-memory the planted matrix is made in the
//    child's memory instead of read from a file (for shapes whose text
//    would be too large), and the planted modules the fit found are counted;
//    with --restarts R (2 or more) the fit starts, as the program's default
//    does, from the consensus of R restarts, whose time and count of
//    factors come first.
// Both fit from the program's default start. --single-cell takes the shape
// of single-cell data (2,000 genes, 50,000 cells, K = 30, 15 planted
// factors) instead of the defaults (20,000 x 500 x 50 for iterations,
// 12,625 x 128 x 50 with 10 planted factors for a whole fit).
//
// Each thread count runs in a child process of its own, so that its peak
// resident memory (getrusage of the child) belongs to that run only: the
// child reads the matrix from a text file as the program does, then fits.
// A thread count of 0 is the program's own choice (its team sized from the
// free cores); any other count is a fixed team, as OMP_NUM_THREADS gives.
// --competitors C starts C CPU-bound processes for the whole benchmark, to
// measure the fit on a loaded machine (up to four per core).

#include <omp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/fp_mode.h"
#include "app/restarts.h"
#include "fit/blocked_product.h"
#include "fit/fitting_loop.h"
#include "fit/rotated_start.h"
#include "io/matrix_reader.h"
#include "model/model_state.h"

#ifdef EIGEN_USE_BLAS
extern "C" void openblas_set_num_threads(int num_threads);
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct BenchConfig {
  bool whole_fit = false;
  bool single_cell = false;
  bool in_memory = false;  // --fit only: the planted matrix made in memory, no file
  int P = 20000;
  int N = 500;
  int K = 50;
  int planted = 0;   // 0: a tenth of K
  int restarts = 1;  // --fit only: 2 or more, the consensus of that many restarts
  int iterations = 5;
  int warmup = 0;
  int competitors = 0;
  std::vector<int> threads;
  std::string data_path;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The planted loadings: config.planted modules, each on a random tenth of
// the variables with magnitudes 1 to 3 and random signs.
Eigen::MatrixXd planted_loadings(const BenchConfig& config, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(config.P, config.planted);
  for (int k = 0; k < config.planted; ++k) {
    for (int i = 0; i < config.P; ++i) {
      if (uniform(rng) < 0.1)
        loadings(i, k) = (uniform(rng) < 0.5 ? -1.0 : 1.0) * (1.0 + 2.0 * uniform(rng));
    }
  }
  return loadings;
}

// One planted sample: standard normal scores times the loadings, plus noise
// of standard deviation 0.5.
void planted_sample(const Eigen::MatrixXd& loadings,
                    std::mt19937_64& rng,
                    std::normal_distribution<double>& normal,
                    Eigen::VectorXd& factors,
                    Eigen::Ref<Eigen::VectorXd> sample) {
  for (Eigen::Index k = 0; k < factors.size(); ++k) factors(k) = normal(rng);
  sample.noalias() = loadings * factors;
  for (Eigen::Index i = 0; i < sample.size(); ++i) sample(i) += 0.5 * normal(rng);
}

constexpr std::uint64_t kDataSeed = 20261220;

// Writes the planted matrix samples by variables, tab-separated, with %.6g
// values, the way expression matrices usually arrive.
void write_planted_matrix(const BenchConfig& config) {
  std::FILE* file = std::fopen(config.data_path.c_str(), "w");
  if (file == nullptr) {
    std::perror(config.data_path.c_str());
    std::exit(1);
  }
  std::mt19937_64 rng(kDataSeed);
  std::normal_distribution<double> normal(0.0, 1.0);
  const Eigen::MatrixXd loadings = planted_loadings(config, rng);
  Eigen::VectorXd factors(config.planted);
  Eigen::VectorXd sample(config.P);
  for (int j = 0; j < config.N; ++j) {
    planted_sample(loadings, rng, normal, factors, sample);
    for (int i = 0; i < config.P; ++i) std::fprintf(file, i == 0 ? "%.6g" : "\t%.6g", sample(i));
    std::fputc('\n', file);
  }
  std::fclose(file);
}

// The planted matrix made in memory (P x N, full precision), on the team:
// each block of samples draws from a generator of its own, so the values do
// not depend on the threads. Returns the loadings.
Eigen::MatrixXd make_planted_matrix(const BenchConfig& config, Eigen::MatrixXd& Y) {
  constexpr int kBlockSamples = 4096;
  std::mt19937_64 rng(kDataSeed);
  const Eigen::MatrixXd loadings = planted_loadings(config, rng);
  Y.resize(config.P, config.N);
  const int blocks = (config.N + kBlockSamples - 1) / kBlockSamples;
#pragma omp parallel for schedule(dynamic)
  for (int b = 0; b < blocks; ++b) {
    std::mt19937_64 block_rng(kDataSeed + 1 + static_cast<std::uint64_t>(b));
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::VectorXd factors(config.planted);
    for (int j = b * kBlockSamples; j < std::min(config.N, (b + 1) * kBlockSamples); ++j) {
      planted_sample(loadings, block_rng, normal, factors, Y.col(j));
    }
  }
  return loadings;
}

double best_of(std::vector<double> values) {
  return *std::min_element(values.begin(), values.end());
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

double peak_resident_mb() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The iteration's three dense products with the fit's shapes: the factor
// means from Y (K x P by P x N), Y times EX_T (P x N by N x K), LAM times
// EX (P x K by K x N). Two floors: the program's own blocked products, as
// the steps use them, and one library call per product, threaded by the
// library itself over the same number of threads.
class Floor {
 public:
  static constexpr const char* kProductNames[3] = {"gain Y", "Y EX_T", "LAM EX"};

  explicit Floor(const ModelState& state)
      : Y_(state.Y),
        W_(Eigen::MatrixXd::Random(state.K, state.P)),
        LAM_(Eigen::MatrixXd::Random(state.P, state.K)) {}

  // Seconds of one evaluation of the three blocked products; each product's
  // own time is kept too.
  double time_blocked() {
    const Clock::time_point start = Clock::now();
    product_by_depth(W_, Y_, EX_);
    blocked_seconds_[0].push_back(seconds_since(start));
    EX_T_ = EX_.transpose();
    Clock::time_point product_start = Clock::now();
    product_by_rows(Y_, EX_T_, Y_EX_);
    blocked_seconds_[1].push_back(seconds_since(product_start));
    product_start = Clock::now();
    product_by_rows(LAM_, EX_, LAM_EX_);
    blocked_seconds_[2].push_back(seconds_since(product_start));
    return seconds_since(start);
  }

  // The same with one library call per product on `threads` threads. The
  // library's threads wait for work by spinning after a call, so these are
  // timed apart from the iterations.
  double time_library(int threads) {
#ifdef EIGEN_USE_BLAS
    openblas_set_num_threads(threads);
#else
    Eigen::setNbThreads(threads);
#endif
    const Clock::time_point start = Clock::now();
    EX_.noalias() = W_ * Y_;
    library_seconds_[0].push_back(seconds_since(start));
    EX_T_ = EX_.transpose();
    Clock::time_point product_start = Clock::now();
    Y_EX_.noalias() = Y_ * EX_T_;
    library_seconds_[1].push_back(seconds_since(product_start));
    product_start = Clock::now();
    LAM_EX_.noalias() = LAM_ * EX_;
    library_seconds_[2].push_back(seconds_since(product_start));
    const double seconds = seconds_since(start);
    enable_reproducible_products();
    return seconds;
  }

  const std::vector<double>& blocked_seconds(int product) const {
    return blocked_seconds_[product];
  }
  const std::vector<double>& library_seconds(int product) const {
    return library_seconds_[product];
  }

 private:
  const DataMatrix& Y_;
  const Eigen::MatrixXd W_;
  const Eigen::MatrixXd LAM_;
  Eigen::MatrixXd EX_, EX_T_, Y_EX_, LAM_EX_;
  std::vector<double> blocked_seconds_[3];
  std::vector<double> library_seconds_[3];
};

// Seconds of one read of the matrix file, and of its measuring pass.
struct ReadTimes {
  double seconds = 0.0;
  double measure_seconds = 0.0;
};

// The steps of the iteration mode run through wrappers that time them, so
// that the loop the program runs (team sizing included) is the one timed.
std::vector<UpdateStep> g_steps;
std::vector<std::vector<double>> g_step_seconds;
bool g_timed = false;

template <std::size_t S>
void timed_step(ModelState& state) {
  const Clock::time_point start = Clock::now();
  g_steps[S](state);
  if (g_timed) g_step_seconds[S].push_back(seconds_since(start));
}

template <std::size_t... S>
std::vector<UpdateStep> timed_steps(std::index_sequence<S...>) {
  return {timed_step<S>...};
}

constexpr std::size_t kMaxSteps = 8;
const char* const kStepNames[kMaxSteps] = {"factor posterior",
                                           "factor shrinkage",
                                           "prune factors",
                                           "shrinkage, loadings, variances",
                                           "indicators",
                                           "step 6",
                                           "step 7",
                                           "step 8"};

void print_row(const char* name, const std::vector<double>& seconds, int indent) {
  std::printf("%*s%-*s %9.2f %9.2f ms\n",
              indent,
              "",
              22 - indent,
              name,
              1e3 * median_of(seconds),
              1e3 * best_of(seconds));
}

// The median of the ratios of each iteration to the floor timed right after
// it (or, for the library floor, at the same place in its own loop), and the
// best iteration over the best floor.
void print_ratio(const char* name,
                 const std::vector<double>& iteration_seconds,
                 const std::vector<double>& floor_seconds) {
  std::vector<double> ratios;
  for (std::size_t r = 0; r < iteration_seconds.size(); ++r) {
    ratios.push_back(iteration_seconds[r] / floor_seconds[r]);
  }
  std::printf("  %-20s %9.2f %9.2f\n",
              name,
              median_of(ratios),
              best_of(iteration_seconds) / best_of(floor_seconds));
}

std::string threads_label(int threads) {
  return threads == 0 ? "default" : std::to_string(threads);
}

constexpr std::uint64_t kSeed = 7;

// The state from the program's default start (the rotated principal axes);
// *start_seconds is the start's time.
ModelState started_state(DataMatrix Y, const BenchConfig& config, double* start_seconds) {
  ModelState state = init_model_state(std::move(Y), config.K, kSeed);
  const Clock::time_point start = Clock::now();
  if (config.restarts > 1) {
    RestartOptions options;
    options.restarts = config.restarts;
    options.seed = kSeed;
    options.total_samples = state.N;
    options.on_iteration = [&](const ModelState& s, int) {
      // Restarts of a million samples take long: where they stand (the
      // iterations of the restarts the first team runs).
      if (config.in_memory && s.itr % 100 == 0) {
        std::printf("  restart iteration %d: K = %d, %.1f s\n", s.itr, s.K, seconds_since(start));
        std::fflush(stdout);
      }
    };
    const RestartConsensus consensus = fit_restarts(state, options);
    start_from_consensus(state, consensus.factors);
    std::printf("%d restarts: %d factors found in at least half, %.1f s, peak resident %.0f MiB\n",
                consensus.restarts,
                state.K,
                seconds_since(start),
                peak_resident_mb());
  } else {
    start_from_rotated_components(state, kSeed);
  }
  *start_seconds = seconds_since(start);
  return state;
}

ModelState read_state(const BenchConfig& config, ReadTimes (&reads)[2], double* start_seconds) {
  // The file is read twice, as the program reads it (measuring pass, then
  // values): a first read of a file just written can be slowed by the page
  // cache, the second shows the reader's own speed. The first read's values
  // are freed before the second, so the peak is unchanged.
  Eigen::MatrixXd Y;
  for (ReadTimes& read : reads) {
    Y.resize(0, 0);
    const Clock::time_point read_start = Clock::now();
    MeasuredMatrixFile input = measure_matrix_file(config.data_path, "tab");
    read.measure_seconds = seconds_since(read_start);
    Y = read_data_matrix(input);
    read.seconds = seconds_since(read_start);
  }
  return started_state(std::move(Y), config, start_seconds);
}

FitLoopConfig quiet_loop_config() {
  FitLoopConfig loop;
  loop.snapshot_writer = [](const std::string&, int, const ModelState&) { return true; };
  loop.final_marker_writer = [](const std::string&) { return true; };
  return loop;
}

void run_iterations(const BenchConfig& config, int threads) {
  ReadTimes reads[2];
  double start_seconds = 0.0;
  ModelState state = read_state(config, reads, &start_seconds);
  struct stat file_info;
  stat(config.data_path.c_str(), &file_info);

  g_steps = default_update_steps();
  g_step_seconds.assign(g_steps.size(), {});
  FitLoopConfig loop = quiet_loop_config();
  loop.steps = timed_steps(std::make_index_sequence<kMaxSteps>());
  loop.steps.resize(g_steps.size());
  // A warm-up iteration touches every page of the work matrices; the peak
  // is the fit's own, taken before the floor allocates matrices of its own
  // (the shapes stay the same while K does). Then each timed iteration is
  // followed by one timing of the blocked floor, so that both see the
  // machine in the same state: on a shared machine the speed changes from
  // second to second.
  // --warmup W runs W more untimed iterations first, to time the late fit,
  // where nearly all loadings are zero.
  loop.iteration_limit = 1 + config.warmup + config.iterations;
  int warmup_left = config.warmup;
  std::vector<double> iteration_seconds;
  std::vector<double> floor_seconds;
  std::vector<int> team_sizes;
  double peak_mb = 0.0;
  std::unique_ptr<Floor> floor;
  Clock::time_point iteration_start = Clock::now();
  loop.on_iteration = [&](const ModelState& s, int) {
    if (warmup_left > 0) {
      --warmup_left;
    } else if (!g_timed) {
      peak_mb = peak_resident_mb();
      floor = std::make_unique<Floor>(s);
      floor->time_blocked();
      g_timed = true;
    } else {
      iteration_seconds.push_back(seconds_since(iteration_start));
      team_sizes.push_back(omp_get_max_threads());
      floor_seconds.push_back(floor->time_blocked());
    }
    iteration_start = Clock::now();
  };
  run_fitting_loop(state, "", loop);
  std::vector<double> library_seconds;
  for (int r = 0; r < config.iterations; ++r) {
    library_seconds.push_back(floor->time_library(omp_get_max_threads()));
  }

  const double file_mb = static_cast<double>(file_info.st_size) / 1e6;
  const double data_mb = (8.0 * config.P * config.N) / (1024.0 * 1024.0);

  std::printf("threads %s (team %d-%d, K %d, %ld non-zero loadings)      median      best\n",
              threads_label(threads).c_str(),
              *std::min_element(team_sizes.begin(), team_sizes.end()),
              *std::max_element(team_sizes.begin(), team_sizes.end()),
              state.K,
              static_cast<long>((state.LAM.array() != 0.0).count()));
  print_row("iteration", iteration_seconds, 2);
  for (std::size_t s = 0; s < g_steps.size(); ++s) {
    print_row(kStepNames[s], g_step_seconds[s], 4);
  }
  print_row("floor, blocked", floor_seconds, 2);
  for (int product = 0; product < 3; ++product) {
    print_row(Floor::kProductNames[product], floor->blocked_seconds(product), 4);
  }
  print_row("floor, library", library_seconds, 2);
  for (int product = 0; product < 3; ++product) {
    print_row(Floor::kProductNames[product], floor->library_seconds(product), 4);
  }
  print_ratio("iteration / blocked", iteration_seconds, floor_seconds);
  print_ratio("iteration / library", iteration_seconds, library_seconds);
  std::printf(
      "  peak resident        %9.1f MiB (data 8PN bytes = %.1f MiB; 2 x data + 64 MiB = %.1f, "
      "3 x data + 64 MiB = %.1f)\n",
      peak_mb,
      data_mb,
      2.0 * data_mb + 64.0,
      3.0 * data_mb + 64.0);
  static const char* const kReadNames[] = {"reader, 1st read", "reader, 2nd read"};
  for (int r = 0; r < 2; ++r) {
    std::printf("  %-20s %9.1f MB/s (%.1f MB in %.3f s, of which measuring %.3f s)\n",
                kReadNames[r],
                file_mb / reads[r].seconds,
                file_mb,
                reads[r].seconds,
                reads[r].measure_seconds);
  }
}

// How many planted modules a factor of the fit holds: a module is found when
// the loadings of one factor correlate with its loadings at |r| >= 0.99.
// Sets *least to the smallest over the modules of the best |r|.
int modules_found(const Eigen::MatrixXd& planted, const Eigen::MatrixXd& LAM, double* least) {
  const auto centred = [](const Eigen::VectorXd& v) {
    const Eigen::VectorXd c = v.array() - v.mean();
    return Eigen::VectorXd(c / c.norm());
  };
  int found = 0;
  *least = 1.0;
  for (Eigen::Index m = 0; m < planted.cols(); ++m) {
    const Eigen::VectorXd module = centred(planted.col(m));
    double best = 0.0;
    for (Eigen::Index k = 0; k < LAM.cols(); ++k) {
      best = std::max(best, std::fabs(module.dot(centred(LAM.col(k)))));
    }
    if (best >= 0.99) ++found;
    *least = std::min(*least, best);
  }
  return found;
}

void run_whole_fit(const BenchConfig& config, int threads) {
  ReadTimes reads[2];
  double start_seconds = 0.0;
  Eigen::MatrixXd planted;
  ModelState state;
  if (config.in_memory) {
    // Made in place, without a text file: at a million samples the file
    // would take 30 GB and its read most of the run.
    const Clock::time_point made = Clock::now();
    Eigen::MatrixXd Y;
    planted = make_planted_matrix(config, Y);
    std::printf("matrix made in memory in %.1f s\n", seconds_since(made));
    state = started_state(std::move(Y), config, &start_seconds);
  } else {
    state = read_state(config, reads, &start_seconds);
  }
  std::printf("start (%s) %.2f s, peak resident so far %.0f MiB\n",
              config.restarts > 1 ? "restarts" : "rotated principal axes",
              start_seconds,
              peak_resident_mb());
  std::fflush(stdout);
  FitLoopConfig loop = quiet_loop_config();
  g_steps = default_update_steps();
  g_step_seconds.assign(g_steps.size(), {});
  g_timed = true;
  loop.steps = timed_steps(std::make_index_sequence<kMaxSteps>());
  loop.steps.resize(g_steps.size());
  std::vector<double> teams;
  const Clock::time_point start = Clock::now();
  loop.on_iteration = [&](const ModelState& s, int nonzero_count) {
    teams.push_back(omp_get_max_threads());
    // A fit of a million samples runs for minutes: where it stands.
    if (config.in_memory && s.itr % 100 == 0) {
      std::printf("  iteration %d: K = %d, %d non-zero loadings, %.1f s\n",
                  s.itr,
                  s.K,
                  nonzero_count,
                  seconds_since(start));
      std::fflush(stdout);
    }
  };
  const FitResult result = run_fitting_loop(state, "", loop);
  const double seconds = seconds_since(start);
  const int iterations = result.last_itr + 1;
  std::printf(
      "threads %-7s (team %.0f-%.0f, median %.0f): %s after %d iterations, K = %d, "
      "%d non-zero loadings, %.2f s, %.2f ms per iteration\n",
      threads_label(threads).c_str(),
      *std::min_element(teams.begin(), teams.end()),
      *std::max_element(teams.begin(), teams.end()),
      median_of(teams),
      result.end == FitEnd::kConverged ? "converged" : "stopped",
      iterations,
      state.K,
      result.nonzero_count,
      seconds,
      1e3 * seconds / iterations);
  std::printf("peak resident %.0f MiB (the data %.0f MiB)\n",
              peak_resident_mb(),
              8.0 * config.P * config.N / (1 << 20));
  if (config.in_memory) {
    double least = 0.0;
    const int found = modules_found(planted, state.LAM, &least);
    std::printf("modules found %d of %d (least best |r| %.4f)\n", found, config.planted, least);
  }
  // Where the time went: each step's share, and its median over the first
  // and the last hundred iterations, since the values (and so the work of
  // some steps) change as the loadings are zeroed.
  for (std::size_t s = 0; s < g_steps.size(); ++s) {
    const std::vector<double>& times = g_step_seconds[s];
    double total = 0.0;
    for (double t : times) total += t;
    const std::size_t window = std::min<std::size_t>(100, times.size());
    std::printf("  %-20s %6.2f s, first %zu %7.3f ms, last %zu %7.3f ms\n",
                kStepNames[s],
                total,
                window,
                1e3 * median_of({times.begin(), times.begin() + window}),
                window,
                1e3 * median_of({times.end() - window, times.end()}));
  }
}

void run_child(const BenchConfig& config, int threads) {
  // A fixed count is what a user gets with OMP_NUM_THREADS set; without it
  // the fitting loop sizes the team itself.
  if (threads > 0) {
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    omp_set_num_threads(threads);
  } else {
    unsetenv("OMP_NUM_THREADS");
  }
  enable_flush_to_zero();
  enable_reproducible_products();
  if (config.whole_fit) {
    run_whole_fit(config, threads);
  } else {
    run_iterations(config, threads);
  }
  std::fflush(stdout);
}

// The competitors spin on a core each until they are killed; they die with
// the benchmark, and after an hour in any case. They run in a session of
// their own, as another user's parallel job would: the kernel then shares
// the cores between their session and the benchmark's (sched_autogroup,
// or a cgroup per user), not between threads. Returns the session's
// process group, which the benchmark kills at the end.
pid_t start_competitors(int count) {
  const pid_t leader = fork();
  if (leader != 0) return leader;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  setsid();
  for (int c = 1; c < count; ++c) {
    if (fork() == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      break;
    }
  }
  alarm(3600);
  volatile unsigned long spin = 0;
  while (true) spin = spin + 1;
}

constexpr int kCompetitorsPerCore = 4;

int parse_int(const char* text, const char* name, long low) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < low || value > 1000000000) {
    std::fprintf(stderr,
                 "sparsefactor-bench: %s: expected an integer of at least %ld, got \"%s\"\n",
                 name,
                 low,
                 text);
    std::exit(1);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  BenchConfig config;
  bool shape_given = false;
  for (int a = 1; a < argc; ++a) {
    const std::string word = argv[a];
    if (word == "--fit") {
      config.whole_fit = true;
      continue;
    }
    if (word == "--single-cell") {
      config.single_cell = true;
      continue;
    }
    if (word == "--in-memory") {
      config.in_memory = true;
      continue;
    }
    if (a + 1 >= argc) {
      std::fprintf(
          stderr,
          "usage: sparsefactor-bench [--fit [--in-memory]] [--single-cell] [--p P] [--n "
          "N] [--k K] [--planted F] "
          "[--iterations I] [--warmup W] [--threads T]... [--competitors C] [--restarts R]\n");
      return 1;
    }
    const char* value = argv[++a];
    if (word == "--p" || word == "--n" || word == "--k") shape_given = true;
    if (word == "--p")
      config.P = parse_int(value, "--p", 1);
    else if (word == "--n")
      config.N = parse_int(value, "--n", 1);
    else if (word == "--k")
      config.K = parse_int(value, "--k", 1);
    else if (word == "--planted")
      config.planted = parse_int(value, "--planted", 1);
    else if (word == "--iterations")
      config.iterations = parse_int(value, "--iterations", 1);
    else if (word == "--warmup")
      config.warmup = parse_int(value, "--warmup", 0);
    else if (word == "--threads")
      config.threads.push_back(parse_int(value, "--threads", 0));
    else if (word == "--restarts")
      config.restarts = parse_int(value, "--restarts", 1);
    else if (word == "--competitors")
      config.competitors = parse_int(value, "--competitors", 0);
    else {
      std::fprintf(stderr, "sparsefactor-bench: unknown option %s\n", word.c_str());
      return 1;
    }
  }
  const int cores = omp_get_num_procs();
  // A shared server can run several times as many busy processes as it
  // has cores; more than that only measures the kernel's scheduler.
  if (config.competitors > kCompetitorsPerCore * cores) {
    std::fprintf(stderr,
                 "sparsefactor-bench: --competitors: at most %d (%d per core), got %d\n",
                 kCompetitorsPerCore * cores,
                 kCompetitorsPerCore,
                 config.competitors);
    return 1;
  }
  // Single-cell data: a few thousand selected genes over tens of thousands
  // of cells. A whole fit otherwise defaults to the shape of a typical bulk
  // expression study.
  if (config.single_cell && !shape_given) {
    config.P = 2000;
    config.N = 50000;
    config.K = 30;
    if (config.planted == 0) config.planted = 15;
  } else if (config.whole_fit && !shape_given) {
    config.P = 12625;
    config.N = 128;
    config.K = 50;
    if (config.planted == 0) config.planted = 10;
  }
  if (config.planted == 0) config.planted = std::max(1, config.K / 10);
  if (config.threads.empty()) {
    config.threads = {1, cores, 0};
  }
  // The matrix goes where TMPDIR points, for machines with a small /tmp.
  std::string pattern =
      (std::filesystem::temp_directory_path() / "sparsefactor-bench-XXXXXX").string();
  const int fd = mkstemp(pattern.data());
  if (fd < 0) {
    std::perror("mkstemp");
    return 1;
  }
  close(fd);
  config.data_path = pattern;

  std::printf(
      "P = %d variables, N = %d samples, K = %d factors (%d planted), %s, %d cores, "
      "%d competitors\n",
      config.P,
      config.N,
      config.K,
      config.planted,
      config.whole_fit ? "whole fit"
                       : (std::to_string(config.iterations) + " timed iterations").c_str(),
      cores,
      config.competitors);
  std::fflush(stdout);
  // The matrix's few products run on this thread, as the fit's do: otherwise
  // the BLAS's own threads, started for them, spin for as long as the
  // writing lasts.
  enable_reproducible_products();
  if (!(config.whole_fit && config.in_memory)) write_planted_matrix(config);
  const pid_t competitors = config.competitors > 0 ? start_competitors(config.competitors) : 0;
  int status = 0;
  for (int threads : config.threads) {
    const pid_t pid = fork();
    if (pid == 0) {
      run_child(config, threads);
      std::_Exit(0);
    }
    int child_status = 0;
    waitpid(pid, &child_status, 0);
    if (!WIFEXITED(child_status) || WEXITSTATUS(child_status) != 0) status = 1;
  }
  if (competitors > 0) {
    kill(-competitors, SIGKILL);
    waitpid(competitors, nullptr, 0);
  }
  unlink(config.data_path.c_str());
  return status;
}
