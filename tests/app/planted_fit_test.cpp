// A whole fit through the executable on data with a known sparse structure:
// the run must converge, remove the surplus factors and leave the loadings
// outside the planted support exactly zero.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int kGenes = 300;
constexpr int kSamples = 80;
constexpr int kPlanted = 3;
constexpr int kBlock = 40;  // genes 40 b to 40 b + 39 load on factor b
constexpr int kStartFactors = 12;

// Samples by genes, tab-separated: Y = loadings x factors + noise (sd 0.5),
// loadings of magnitude 1 to 3 with random sign on disjoint blocks.
std::string planted_matrix() {
  std::mt19937_64 rng(20261221);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(1.0, 3.0);
  std::vector<double> loading(kGenes, 0.0);
  for (int i = 0; i < kPlanted * kBlock; ++i) {
    loading[i] = (rng() % 2 == 0 ? -1.0 : 1.0) * uniform(rng);
  }
  std::ostringstream text;
  text.precision(6);
  for (int j = 0; j < kSamples; ++j) {
    double factor[kPlanted];
    for (double& f : factor) f = normal(rng);
    for (int i = 0; i < kGenes; ++i) {
      const int block = i / kBlock;
      const double signal = block < kPlanted ? loading[i] * factor[block] : 0.0;
      text << (i == 0 ? "" : "\t") << signal + 0.5 * normal(rng);
    }
    text << '\n';
  }
  return text.str();
}

std::vector<std::vector<double>> read_rows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    rows.emplace_back();
    double value;
    while (fields >> value) rows.back().push_back(value);
  }
  return rows;
}

TEST(PlantedFit, ConvergesToASparseFitOfThePlantedFactors) {
  TempDir dir;
  write_file(dir.file("in.tsv"), planted_matrix());
  const ProgramRun run = run_sparsefactor({"--y",
                                           dir.file("in.tsv"),
                                           "--out",
                                           dir.path(),
                                           "--nf",
                                           std::to_string(kStartFactors),
                                           "--seed",
                                           "11"},
                                          {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(dir.file("final")), "done\n");

  const std::vector<std::vector<double>> LAM = read_rows(dir.file("LAM"));
  const int K = static_cast<int>(LAM.size());
  // Surplus factors are removed; a planted factor may be split or joined by
  // a one-gene factor, so allow a few more than planted.
  EXPECT_GE(K, kPlanted);
  EXPECT_LE(K, kPlanted + 3);

  int outside_nonzero = 0;
  for (const std::vector<double>& row : LAM) {
    ASSERT_EQ(row.size(), static_cast<std::size_t>(kGenes));
    for (int i = kPlanted * kBlock; i < kGenes; ++i) outside_nonzero += row[i] != 0.0;
  }
  // The genes without signal: at most 2 % of their loadings are not zero.
  const int outside = K * (kGenes - kPlanted * kBlock);
  EXPECT_LE(outside_nonzero, outside / 50) << outside_nonzero << " of " << outside;

  // Every planted block is found whole by one factor, which is sparse.
  for (int b = 0; b < kPlanted; ++b) {
    SCOPED_TRACE(b);
    int best = 0;
    for (const std::vector<double>& row : LAM) {
      int on_block = 0;
      for (int i = b * kBlock; i < (b + 1) * kBlock; ++i) on_block += row[i] != 0.0;
      best = std::max(best, on_block);
    }
    EXPECT_GE(best, kBlock * 9 / 10);
  }
}

}  // namespace
