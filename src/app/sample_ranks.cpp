#include "app/sample_ranks.h"

#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "io/result_files.h"

namespace {

bool is_root() { return process_rank() == 0; }

int broadcast_bool(bool value) {
  int flag = value ? 1 : 0;
  MPI_Bcast(&flag, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return flag;
}

// EX of all samples on process 0 (K x N, samples in file order); empty
// elsewhere. One sample's K values travel as one element, so the counts are
// sample counts and stay within an int for any N.
Eigen::MatrixXd gather_ex(const ModelState& state, int N) {
  const int K = state.K;
  Eigen::MatrixXd EX_all;
  if (is_root()) EX_all.resize(K, N);
  if (K == 0) return EX_all;
  const int ranks = process_count();
  std::vector<int> counts(static_cast<std::size_t>(ranks));
  std::vector<int> displacements(static_cast<std::size_t>(ranks));
  for (int r = 0; r < ranks; ++r) {
    const SampleRange range = sample_range(N, r, ranks);
    counts[static_cast<std::size_t>(r)] = range.count;
    displacements[static_cast<std::size_t>(r)] = range.first;
  }
  MPI_Datatype sample;
  MPI_Type_contiguous(K, MPI_DOUBLE, &sample);
  MPI_Type_commit(&sample);
  MPI_Gatherv(state.EX.data(),
              static_cast<int>(state.EX.cols()),
              sample,
              is_root() ? EX_all.data() : nullptr,
              counts.data(),
              displacements.data(),
              sample,
              0,
              MPI_COMM_WORLD);
  MPI_Type_free(&sample);
  return EX_all;
}

// Every member the result files and the factor table read, with EX of the
// samples of all processes; the rest (Y above all) is not copied.
ModelState with_all_samples(const ModelState& state, Eigen::MatrixXd& EX_all) {
  ModelState all;
  all.N = static_cast<int>(EX_all.cols());
  all.P = state.P;
  all.K = state.K;
  all.LAM = state.LAM;
  all.PSI = state.PSI;
  all.THETA = state.THETA;
  all.DELTA = state.DELTA;
  all.PHI = state.PHI;
  all.TAU = state.TAU;
  all.ETA = state.ETA;
  all.GAMMA = state.GAMMA;
  all.Z = state.Z;
  all.LOGV = state.LOGV;
  all.EX = std::move(EX_all);
  all.EXX = state.EXX;
  all.itr = state.itr;
  all.Y_SQUARE_SUM = state.Y_SQUARE_SUM;
  all.data_scale_exponent = state.data_scale_exponent;
  all.gene_means = state.gene_means;
  return all;
}

}  // namespace

ProcessGroup::ProcessGroup(int* argc, char*** argv) {
  // Only the main thread calls MPI; OpenMP's workers never do.
  int provided = 0;
  MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
  if (!is_root()) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::fclose(stdout);
  }
}

ProcessGroup::~ProcessGroup() { MPI_Finalize(); }

int process_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

int process_count() {
  int ranks = 1;
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  return ranks;
}

void abort_processes() {
  std::fflush(stderr);
  MPI_Abort(MPI_COMM_WORLD, 1);
  // MPI_Abort does not return; should an implementation return anyway,
  // this process at least ends.
  std::_Exit(1);
}

SampleRange sample_range(int N, int rank, int ranks) {
  const long long begin = static_cast<long long>(N) * rank / ranks;
  const long long end = static_cast<long long>(N) * (rank + 1) / ranks;
  return SampleRange{static_cast<int>(begin), static_cast<int>(end - begin)};
}

int first_failed_rank(bool failed) {
  const int ranks = process_count();
  int mine = failed ? process_rank() : ranks;
  int first = ranks;
  MPI_Allreduce(&mine, &first, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  return first == ranks ? -1 : first;
}

void combine_flags(std::vector<char>& flags) {
  std::vector<unsigned char> mine(flags.begin(), flags.end());
  std::vector<unsigned char> all(flags.size());
  MPI_Allreduce(mine.data(),
                all.data(),
                static_cast<int>(flags.size()),
                MPI_UNSIGNED_CHAR,
                MPI_MAX,
                MPI_COMM_WORLD);
  for (std::size_t c = 0; c < flags.size(); ++c) flags[c] = all[c] != 0 ? 1 : 0;
}

std::uint64_t broadcast_seed(std::uint64_t seed) {
  unsigned long long value = seed;
  MPI_Bcast(&value, 1, MPI_UNSIGNED_LONG_LONG, 0, MPI_COMM_WORLD);
  return value;
}

bool write_snapshot_of_all_samples(
    ResultDirectory* dir, int itr, const ModelState& state, int N, const TableNames& names) {
  Eigen::MatrixXd EX_all = gather_ex(state, N);
  bool complete = true;
  if (is_root()) complete = write_snapshot(*dir, itr, with_all_samples(state, EX_all), names);
  return broadcast_bool(complete) != 0;
}

std::vector<FactorRow> describe_factors_of_all_samples(const ModelState& state, int N) {
  Eigen::MatrixXd EX_all = gather_ex(state, N);
  if (!is_root()) return {};
  return describe_factors(with_all_samples(state, EX_all));
}

bool write_final_marker_once(ResultDirectory* dir) {
  bool complete = true;
  if (is_root()) complete = write_final_marker(*dir);
  return broadcast_bool(complete) != 0;
}
