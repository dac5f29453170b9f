/*
 * Combines per-process sums and maxima through process 0, and falls back to single-process
 * behaviour until MPI is started. The sums and maxima are collective over MPI_COMM_WORLD: every
 * process has to make the same calls in the same order, or the others wait.
 */
#include "fit/sample_sums.h"

#ifdef SPARSEFACTOR_MPI
#include <mpi.h>

#include <climits>
#include <cstddef>
#endif

namespace {

std::uint64_t g_bytes_sent = 0;

}  // namespace

#ifdef SPARSEFACTOR_MPI

void sum_over_samples(Eigen::MatrixXd& m) {
  // Without MPI started (a test or a benchmark calling the steps directly)
  // this process holds every sample.
  int started = 0;
  MPI_Initialized(&started);
  if (!started) return;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  // MPI counts are ints: a matrix beyond INT_MAX doubles goes in pieces.
  double* data = m.data();
  std::ptrdiff_t left = static_cast<std::ptrdiff_t>(m.size());
  while (left > 0) {
    // 3,000,000,000 doubles go as 2,147,483,647 and then 852,516,353.
    const int count = left > INT_MAX ? INT_MAX : static_cast<int>(left);
    if (rank == 0) {
      // MPI forbids the send and receive buffers to overlap, so process 0 reduces in place; the
      // receive buffer is ignored elsewhere.
      MPI_Reduce(MPI_IN_PLACE, data, count, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    } else {
      MPI_Reduce(data, nullptr, count, MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    }
    MPI_Bcast(data, count, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    // Counted once per piece, though it is both reduced and broadcast.
    g_bytes_sent += static_cast<std::uint64_t>(count) * sizeof(double);
    data += count;
    left -= count;
  }
}

double largest_over_samples(double value) {
  int started = 0;
  MPI_Initialized(&started);
  if (!started) return value;
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  double largest = value;
  MPI_Reduce(&value, &largest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
  // Until here only process 0 holds the maximum.
  MPI_Bcast(&largest, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return largest;
}

bool samples_are_split() {
  int started = 0;
  MPI_Initialized(&started);
  if (!started) return false;
  int size = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  return size > 1;
}

#else

void sum_over_samples(Eigen::MatrixXd&) {}

double largest_over_samples(double value) { return value; }

bool samples_are_split() { return false; }

#endif

std::uint64_t sample_sum_bytes_sent() { return g_bytes_sent; }
