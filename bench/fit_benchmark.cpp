// Measures one fit configuration against its floor. The data has a planted
// sparse structure (a tenth of the starting factors, each on a random tenth
// of the variables) so the steps see realistic values; the timed iterations
// are the first ones, before any factor is removed, so K stays fixed.
//
// Each thread count runs in a child process of its own, so that its peak
// resident memory (getrusage of the child) belongs to that run only: the
// child reads the matrix from a text file as the program does, then fits.

#include <omp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/fp_mode.h"
#include "fit/blocked_product.h"
#include "fit/count_nonzero_loadings.h"
#include "fit/fitting_loop.h"
#include "io/matrix_reader.h"
#include "model/model_state.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchConfig {
  int P = 20000;
  int N = 500;
  int K = 50;
  int iterations = 5;
  std::vector<int> threads;
  std::string data_path;
};

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Writes a samples-by-variables tab-separated matrix with %.6g values, the
// way expression matrices usually arrive.
void write_planted_matrix(const BenchConfig& config) {
  std::mt19937_64 rng(20261220);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const int planted = std::max(1, config.K / 10);
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(config.P, planted);
  for (int k = 0; k < planted; ++k) {
    for (int i = 0; i < config.P; ++i) {
      if (uniform(rng) < 0.1)
        loadings(i, k) = (uniform(rng) < 0.5 ? -1.0 : 1.0) * (1.0 + 2.0 * uniform(rng));
    }
  }
  std::FILE* file = std::fopen(config.data_path.c_str(), "w");
  if (file == nullptr) {
    std::perror(config.data_path.c_str());
    std::exit(1);
  }
  Eigen::VectorXd factors(planted);
  for (int j = 0; j < config.N; ++j) {
    for (int k = 0; k < planted; ++k) factors(k) = normal(rng);
    const Eigen::VectorXd sample = loadings * factors;
    for (int i = 0; i < config.P; ++i) {
      std::fprintf(file, i == 0 ? "%.6g" : "\t%.6g", sample(i) + 0.5 * normal(rng));
    }
    std::fputc('\n', file);
  }
  std::fclose(file);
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

// The iteration's three dense products with the fit's shapes, through the
// same blocked products the steps use: the factor means from Y (K x P by
// P x N), Y times EX_T (P x N by N x K), LAM times EX (P x K by K x N).
class Floor {
 public:
  static constexpr const char* kProductNames[3] = {"gain Y", "Y EX_T", "LAM EX"};

  explicit Floor(const ModelState& state)
      : Y_(state.Y),
        W_(Eigen::MatrixXd::Random(state.K, state.P)),
        LAM_(Eigen::MatrixXd::Random(state.P, state.K)) {}

  // Seconds of one evaluation of the three products; each product's own
  // time is kept too.
  double time() {
    const Clock::time_point start = Clock::now();
    product_by_depth(W_, Y_, EX_);
    product_seconds_[0].push_back(seconds_since(start));
    EX_T_ = EX_.transpose();
    Clock::time_point product_start = Clock::now();
    product_by_rows(Y_, EX_T_, Y_EX_);
    product_seconds_[1].push_back(seconds_since(product_start));
    product_start = Clock::now();
    product_by_rows(LAM_, EX_, LAM_EX_);
    product_seconds_[2].push_back(seconds_since(product_start));
    return seconds_since(start);
  }

  const std::vector<double>& product_seconds(int product) const {
    return product_seconds_[product];
  }

 private:
  const Eigen::MatrixXd& Y_;
  const Eigen::MatrixXd W_;
  const Eigen::MatrixXd LAM_;
  Eigen::MatrixXd EX_, EX_T_, Y_EX_, LAM_EX_;
  std::vector<double> product_seconds_[3];
};

// Seconds of one read of the matrix file, and of its measuring pass.
struct ReadTimes {
  double seconds = 0.0;
  double measure_seconds = 0.0;
};

void run_child(const BenchConfig& config, int threads) {
  omp_set_num_threads(threads);
  enable_flush_to_zero();
  enable_reproducible_products();

  // The file is read twice, as the program reads it (measuring pass, then
  // values): a first read of a file just written can be slowed by the page
  // cache, the second shows the reader's own speed. The first read's values
  // are freed before the second, so the peak is unchanged.
  ReadTimes reads[2];
  RowMajorMatrixXd Y_TMP;
  for (ReadTimes& read : reads) {
    Y_TMP.resize(0, 0);
    const Clock::time_point read_start = Clock::now();
    MeasuredMatrixFile input = measure_matrix_file(config.data_path, "tab");
    read.measure_seconds = seconds_since(read_start);
    Y_TMP = read_matrix_values(input.file, input.N, input.P, "tab");
    read.seconds = seconds_since(read_start);
  }
  Eigen::MatrixXd Y = Y_TMP.transpose();
  Y_TMP.resize(0, 0);
  struct stat file_info;
  stat(config.data_path.c_str(), &file_info);

  ModelState state = init_model_state(std::move(Y), config.K, 7);
  const std::vector<UpdateStep> steps = default_update_steps();
  static const char* const kStepNames[] = {"factor posterior",
                                           "factor shrinkage",
                                           "prune factors",
                                           "local shrinkage",
                                           "loadings",
                                           "indicators",
                                           "residual variances"};
  std::vector<std::vector<double>> step_seconds(steps.size());
  std::vector<double> iteration_seconds;
  std::vector<double> floor_seconds;
  const auto run_iteration = [&](bool timed) {
    const Clock::time_point iteration_start = Clock::now();
    for (std::size_t s = 0; s < steps.size(); ++s) {
      const Clock::time_point start = Clock::now();
      steps[s](state);
      if (timed) step_seconds[s].push_back(seconds_since(start));
    }
    count_nonzero_loadings(state.LAM);
    ++state.itr;
    if (timed) iteration_seconds.push_back(seconds_since(iteration_start));
  };
  // A warm-up iteration touches every page of the work matrices; the peak
  // is the fit's own, taken before the floor allocates matrices of its own
  // (the shapes stay the same while K does). Then each timed iteration is
  // followed by one timing of the floor, so that both see the machine in
  // the same state: on a shared machine the speed changes from second to
  // second.
  run_iteration(false);
  const double peak_mb = peak_resident_mb();
  Floor floor(state);
  floor.time();
  for (int iteration = 1; iteration <= config.iterations; ++iteration) {
    run_iteration(true);
    floor_seconds.push_back(floor.time());
  }

  const double file_mb = static_cast<double>(file_info.st_size) / 1e6;
  const double limit_mb = (3.0 * 8.0 * config.P * config.N) / (1024.0 * 1024.0) + 64.0;

  std::printf("threads %d (K stayed %d)               median      best\n", threads, state.K);
  std::printf("  iteration          %9.2f %9.2f ms\n",
              1e3 * median_of(iteration_seconds),
              1e3 * best_of(iteration_seconds));
  for (std::size_t s = 0; s < steps.size(); ++s) {
    std::printf("    %-18s %9.2f %9.2f ms\n",
                kStepNames[s],
                1e3 * median_of(step_seconds[s]),
                1e3 * best_of(step_seconds[s]));
  }
  std::printf("  floor (3 products) %9.2f %9.2f ms\n",
              1e3 * median_of(floor_seconds),
              1e3 * best_of(floor_seconds));
  for (int product = 0; product < 3; ++product) {
    std::printf("    %-18s %9.2f %9.2f ms\n",
                Floor::kProductNames[product],
                1e3 * median_of(floor.product_seconds(product)),
                1e3 * best_of(floor.product_seconds(product)));
  }
  // The median of the ratios of each iteration to the floor timed right
  // after it, and the best iteration over the best floor.
  std::vector<double> ratios;
  for (std::size_t r = 0; r < iteration_seconds.size(); ++r) {
    ratios.push_back(iteration_seconds[r] / floor_seconds[r]);
  }
  std::printf("  iteration / floor  %9.2f %9.2f\n",
              median_of(ratios),
              best_of(iteration_seconds) / best_of(floor_seconds));
  std::printf("  peak resident      %9.1f MiB (limit 3 x 8PN bytes + 64 MiB = %.1f MiB)\n",
              peak_mb,
              limit_mb);
  static const char* const kReadNames[] = {"reader, 1st read", "reader, 2nd read"};
  for (int r = 0; r < 2; ++r) {
    std::printf("  %-18s %9.1f MB/s (%.1f MB in %.3f s, of which measuring %.3f s)\n",
                kReadNames[r],
                file_mb / reads[r].seconds,
                file_mb,
                reads[r].seconds,
                reads[r].measure_seconds);
  }
  std::fflush(stdout);
}

int parse_int(const char* text, const char* name) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 1 || value > 1000000000) {
    std::fprintf(
        stderr, "sparsefactor-bench: %s: expected a positive integer, got \"%s\"\n", name, text);
    std::exit(1);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  BenchConfig config;
  for (int a = 1; a < argc; ++a) {
    const std::string word = argv[a];
    if (a + 1 >= argc) {
      std::fprintf(stderr,
                   "usage: sparsefactor-bench [--p P] [--n N] [--k K] [--iterations I] "
                   "[--threads T]...\n");
      return 1;
    }
    const char* value = argv[++a];
    if (word == "--p")
      config.P = parse_int(value, "--p");
    else if (word == "--n")
      config.N = parse_int(value, "--n");
    else if (word == "--k")
      config.K = parse_int(value, "--k");
    else if (word == "--iterations")
      config.iterations = parse_int(value, "--iterations");
    else if (word == "--threads")
      config.threads.push_back(parse_int(value, "--threads"));
    else {
      std::fprintf(stderr, "sparsefactor-bench: unknown option %s\n", word.c_str());
      return 1;
    }
  }
  if (config.threads.empty()) {
    config.threads = {1, omp_get_num_procs()};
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

  std::printf("P = %d variables, N = %d samples, K = %d factors, %d timed iterations, %d cores\n",
              config.P,
              config.N,
              config.K,
              config.iterations,
              omp_get_num_procs());
  std::fflush(stdout);
  // The matrix's few products run on this thread, as the fit's do: otherwise
  // the BLAS's own threads, started for them, spin for as long as the
  // writing lasts.
  enable_reproducible_products();
  write_planted_matrix(config);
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
  unlink(config.data_path.c_str());
  return status;
}
