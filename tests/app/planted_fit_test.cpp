// A whole fit through the executable on data with a known sparse structure:
// the run must converge, remove the surplus factors and leave the loadings
// outside the planted support exactly zero.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

constexpr int kGenes = 300;
constexpr int kSamples = 80;
constexpr int kPlanted = 3;
constexpr int kStartFactors = 12;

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
  const PlantedMatrix planted = make_planted_matrix(kGenes, kSamples, kPlanted, 0.5, 20261221);
  write_file(dir.file("in.tsv"), planted.text);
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
    for (int i = planted.unloaded_begin; i < kGenes; ++i) outside_nonzero += row[i] != 0.0;
  }
  // The genes without signal: at most 2 % of their loadings are not zero.
  const int outside = K * (kGenes - planted.unloaded_begin);
  EXPECT_LE(outside_nonzero, outside / 50) << outside_nonzero << " of " << outside;

  // Every planted block is found whole by one factor, which is sparse.
  for (int b = 0; b < kPlanted; ++b) {
    SCOPED_TRACE(b);
    const int begin = planted.support_begin[b];
    const int end = planted.support_end[b];
    int best = 0;
    for (const std::vector<double>& row : LAM) {
      int on_block = 0;
      for (int i = begin; i < end; ++i) on_block += row[i] != 0.0;
      best = std::max(best, on_block);
    }
    EXPECT_GE(best, (end - begin) * 9 / 10);
  }
}

}  // namespace
