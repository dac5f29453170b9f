// A fit's result files depend only on the data and the seed: not on the
// number of threads, and not on the run. The data is large enough that every
// element-wise pass of the steps and every product over the samples is split
// over threads, and the default restarts run one after another or side by
// side by the thread count.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int kGenes = 2000;
constexpr int kPlanted = 3;
// Enough samples and factors that a block of the factor means (factors by
// 512 variables by samples, 1.5 million multiply-adds at the start) goes
// through the BLAS's full product path, with its work buffers, rather than
// its small-matrix kernel: a BLAS that is not safe to call from several
// threads at once then shows.
constexpr int kSamples = 150;
constexpr int kStartFactors = 20;

// Fits the planted matrix in `input` with the given thread count; the
// results go to a fresh directory under `root`.
std::string fit(const std::string& input, const std::string& root, int threads, int run) {
  const std::string out = root + "/out-" + std::to_string(threads) + "-" + std::to_string(run);
  EXPECT_EQ(mkdir(out.c_str(), 0755), 0);
  const ProgramRun fit_run = run_sparsefactor(
      {"--y", input, "--out", out, "--nf", std::to_string(kStartFactors), "--seed", "4242"},
      {"OMP_NUM_THREADS=" + std::to_string(threads)});
  EXPECT_EQ(fit_run.exit_status, 0) << fit_run.err;
  return out;
}

void expect_same_results(const std::string& a, const std::string& b) {
  const std::vector<std::string> names = list_results(a);
  ASSERT_EQ(names, list_results(b));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(read_file(a + "/" + name) == read_file(b + "/" + name));
  }
}

TEST(Reproducibility, ThreadCountAndRepeatedRunsGiveIdenticalFiles) {
  TempDir dir;
  write_file(dir.file("in.tsv"),
             make_planted_matrix(kGenes, kSamples, kPlanted, 0.5, 20261222).text);
  const std::string one_thread = fit(dir.file("in.tsv"), dir.path(), 1, 0);
  const std::string three_threads = fit(dir.file("in.tsv"), dir.path(), 3, 0);
  const std::string three_again = fit(dir.file("in.tsv"), dir.path(), 3, 1);
  // Eight threads run the restarts two at a time, on teams of four; fewer
  // run them one after another.
  const std::string eight_threads = fit(dir.file("in.tsv"), dir.path(), 8, 0);

  // The fit must have converged and removed factors, so the comparison
  // covers the pruning and the final snapshot.
  ASSERT_EQ(read_file(one_thread + "/final"), "done\n");
  const std::vector<std::string> names = list_results(one_thread);
  std::vector<std::string> expected = kSnapshotFiles;
  expected.push_back("final");
  for (const std::string& name : expected) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  const std::string LAM = read_file(one_thread + "/LAM");
  const long factors_left = std::count(LAM.begin(), LAM.end(), '\n');
  EXPECT_GT(factors_left, 0);
  EXPECT_LT(factors_left, kStartFactors);

  {
    SCOPED_TRACE("1 thread against 3 threads");
    expect_same_results(one_thread, three_threads);
  }
  {
    SCOPED_TRACE("3 threads, two runs");
    expect_same_results(three_threads, three_again);
  }
  {
    SCOPED_TRACE("restarts one after another against side by side");
    expect_same_results(one_thread, eight_threads);
  }
}

}  // namespace
