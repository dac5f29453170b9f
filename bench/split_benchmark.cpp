// Measures the fit with its samples split over MPI processes: the time of an
// iteration (every process waits for the slowest, so the time is the same on
// all) and the bytes of partial sums each process contributes per iteration.
// Each process builds its own block of a planted matrix in memory: sample j
// is drawn from a generator seeded with j, so the whole matrix is the same
// for any number of processes, and no file is read.
//
//   mpirun -n R split-bench [--p 20000] [--n 500] [--k 50] [--iterations 5]
//                           [--n-per-process]
//
// With --n-per-process, --n is the samples of each process (weak scaling).

#include <mpi.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/fp_mode.h"
#include "app/sample_ranks.h"
#include "fit/fitting_loop.h"
#include "fit/sample_sums.h"
#include "model/model_state.h"

namespace {

struct Config {
  int P = 20000;
  int N = 500;
  int K = 50;
  int iterations = 5;
  bool n_per_process = false;
};

Config parse(int argc, char** argv) {
  Config config;
  for (int a = 1; a < argc; ++a) {
    const std::string word = argv[a];
    const bool has_value = a + 1 < argc;
    if (word == "--p" && has_value) {
      config.P = std::atoi(argv[++a]);
    } else if (word == "--n" && has_value) {
      config.N = std::atoi(argv[++a]);
    } else if (word == "--k" && has_value) {
      config.K = std::atoi(argv[++a]);
    } else if (word == "--iterations" && has_value) {
      config.iterations = std::atoi(argv[++a]);
    } else if (word == "--n-per-process") {
      config.n_per_process = true;
    } else {
      std::fprintf(stderr, "split-bench: unknown option %s\n", word.c_str());
      std::exit(2);
    }
  }
  return config;
}

// Columns first to first + count - 1 of a P x N matrix: K / 10 planted
// factors on disjoint blocks of 200 variables, standard normal scores and
// noise of sd 0.5.
Eigen::MatrixXd planted_block(int P, int K, int first, int count) {
  const int planted = std::max(1, K / 10);
  std::mt19937_64 loading_rng(12345);
  std::uniform_real_distribution<double> magnitude(1.0, 2.0);
  Eigen::MatrixXd loadings = Eigen::MatrixXd::Zero(P, planted);
  for (int k = 0; k < planted; ++k) {
    for (int i = 200 * k; i < std::min(P, 200 * (k + 1)); ++i) {
      loadings(i, k) = magnitude(loading_rng) * (loading_rng() % 2 == 0 ? 1.0 : -1.0);
    }
  }
  Eigen::MatrixXd Y(P, count);
  Eigen::VectorXd scores(planted);
  for (int j = 0; j < count; ++j) {
    std::mt19937_64 rng(1000003ULL + static_cast<std::uint64_t>(first + j));
    std::normal_distribution<double> normal(0.0, 1.0);
    for (int k = 0; k < planted; ++k) scores(k) = normal(rng);
    Y.col(j) = loadings * scores;
    for (int i = 0; i < P; ++i) Y(i, j) += 0.5 * normal(rng);
  }
  return Y;
}

}  // namespace

int main(int argc, char** argv) {
  enable_flush_to_zero();
  enable_reproducible_products();
  const ProcessGroup group(&argc, &argv);
  const Config config = parse(argc, argv);
  const int rank = process_rank();
  const int ranks = process_count();
  const int N = config.n_per_process ? config.N * ranks : config.N;
  const SampleRange range = sample_range(N, rank, ranks);

  ModelState state =
      init_model_state(planted_block(config.P, config.K, range.first, range.count), config.K, 7);
  state.N_AS_DOUBLE = static_cast<double>(N);
  state.INV_N = 1.0 / state.N_AS_DOUBLE;
  const std::vector<UpdateStep> steps = default_update_steps();

  // One iteration untimed: first touches of memory and the library's setup.
  for (UpdateStep step : steps) step(state);
  std::vector<double> seconds;
  const std::uint64_t bytes_before = sample_sum_bytes_sent();
  for (int t = 0; t < config.iterations; ++t) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    for (UpdateStep step : steps) step(state);
    MPI_Barrier(MPI_COMM_WORLD);
    seconds.push_back(MPI_Wtime() - start);
  }
  const double bytes = static_cast<double>(sample_sum_bytes_sent() - bytes_before) /
                       static_cast<double>(config.iterations);
  std::sort(seconds.begin(), seconds.end());
  if (rank == 0) {
    const char* threads = std::getenv("OMP_NUM_THREADS");
    std::printf(
        "P %d, N %d (%s), K %d at the end, %d processes, OMP_NUM_THREADS %s: iteration median "
        "%.1f ms, best %.1f ms; partial sums per process and iteration %.0f KiB\n",
        config.P,
        N,
        config.n_per_process ? "grows with the processes" : "fixed",
        state.K,
        ranks,
        threads != nullptr ? threads : "unset",
        1e3 * seconds[seconds.size() / 2],
        1e3 * seconds.front(),
        bytes / 1024.0);
  }
  return 0;
}
