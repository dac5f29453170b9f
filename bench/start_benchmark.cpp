// Measures the rotated start on its own: the principal axes (randomized
// subspace search) and the rotation towards independent columns, at the
// shapes a user meets, on a planted matrix held in memory. For each shape
// and thread count a child process builds the state, then computes the
// start; it reports the start's wall time and the peak resident memory it
// added to the state's (getrusage of the child before and after).
//
//   start-bench [--p P --n N --k K]...   (default: 2000 x 50000 x 30 and
//                                          20000 x 20000 x 50)
//               [--threads T]...         (default: 1 and every core)

#include <omp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/fp_mode.h"
#include "fit/rotated_start.h"
#include "model/model_state.h"

namespace {

struct Shape {
  int P;
  int N;
  int K;
};

// A tenth of K modules, each on its own run of P / (2 * modules) genes
// (half the genes load on nothing), with noise of standard deviation 0.5.
Eigen::MatrixXd planted_matrix(const Shape& shape) {
  std::mt19937_64 rng(20261221);
  std::normal_distribution<double> normal(0.0, 1.0);
  const int modules = std::max(1, shape.K / 10);
  const int block = std::max(1, shape.P / (2 * modules));
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(shape.P, modules);
  for (int k = 0; k < modules; ++k) {
    for (int i = k * block; i < (k + 1) * block && i < shape.P; ++i) loadings(i, k) = normal(rng);
  }
  Eigen::MatrixXd scores(modules, shape.N);
  for (Eigen::Index e = 0; e < scores.size(); ++e) scores.data()[e] = normal(rng);
  Eigen::MatrixXd Y = loadings * scores;
  for (Eigen::Index e = 0; e < Y.size(); ++e) Y.data()[e] += 0.5 * normal(rng);
  return Y;
}

double peak_megabytes() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void measure(const Shape& shape, int threads) {
  enable_flush_to_zero();
  enable_reproducible_products();
  if (threads > 0) omp_set_num_threads(threads);
  ModelState state = init_model_state(planted_matrix(shape), shape.K, 1);
  const double before = peak_megabytes();
  const auto start = std::chrono::steady_clock::now();
  start_from_rotated_components(state, 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double data = 8.0 * shape.P * static_cast<double>(shape.N) / 1048576.0;
  std::printf("%6d x %6d x %3d  %2d threads  start %7.2f s  peak +%7.1f MB (data %7.1f MB)\n",
              shape.P,
              shape.N,
              shape.K,
              omp_get_max_threads(),
              seconds,
              peak_megabytes() - before,
              data);
}

int parse_int(const char* word, const char* option) {
  char* end = nullptr;
  const long value = std::strtol(word, &end, 10);
  if (*word == '\0' || *end != '\0' || value < 0 || value > 1000000000) {
    std::fprintf(stderr, "start-bench: %s \"%s\" is not a count\n", option, word);
    std::exit(2);
  }
  return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Shape> shapes;
  std::vector<int> threads;
  for (int w = 1; w + 1 < argc; w += 2) {
    if (std::strcmp(argv[w], "--p") == 0) {
      shapes.push_back({parse_int(argv[w + 1], "--p"), 0, 0});
    } else if (std::strcmp(argv[w], "--n") == 0 && !shapes.empty()) {
      shapes.back().N = parse_int(argv[w + 1], "--n");
    } else if (std::strcmp(argv[w], "--k") == 0 && !shapes.empty()) {
      shapes.back().K = parse_int(argv[w + 1], "--k");
    } else if (std::strcmp(argv[w], "--threads") == 0) {
      threads.push_back(parse_int(argv[w + 1], "--threads"));
    } else {
      std::fprintf(stderr, "usage: start-bench [--p P --n N --k K]... [--threads T]...\n");
      return 2;
    }
  }
  if (shapes.empty()) shapes = {{2000, 50000, 30}, {20000, 20000, 50}};
  if (threads.empty()) threads = {1, 0};
  for (const Shape& shape : shapes) {
    if (shape.P < 1 || shape.N < 1 || shape.K < 1) {
      std::fprintf(stderr, "start-bench: every shape needs --p, --n and --k of at least 1\n");
      return 2;
    }
    for (int t : threads) {
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        measure(shape, t);
        std::fflush(stdout);
        _exit(0);
      }
      int status = 0;
      waitpid(child, &status, 0);
    }
  }
  return 0;
}
