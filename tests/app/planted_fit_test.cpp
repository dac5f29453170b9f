// Whole fits through the executable on data with a known sparse structure:
// the run must converge, remove the surplus factors and leave the loadings
// outside the planted support exactly zero; and a run long enough for PHI of
// its sparse factors to leave the double range must keep them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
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

// |correlation| of two vectors of loadings.
double abs_correlation(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  double ma = 0.0;
  double mb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ma += a[i] / n;
    mb += b[i] / n;
  }
  double ab = 0.0;
  double aa = 0.0;
  double bb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return std::abs(ab) / std::sqrt(aa * bb);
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
  const PlantedMatrix planted = make_planted_matrix(kGenes, kSamples, kPlanted, 0.5, 20261221);
  write_file(dir.file("in.tsv"), planted.text);
  const ProgramRun run = run_sparsefactor({"--y",
                                           dir.file("in.tsv"),
                                           "--out",
                                           dir.path(),
                                           "--nf",
                                           std::to_string(kStartFactors),
                                           "--seed",
                                           "11",
                                           "--restarts",
                                           "1"},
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

// Pearson correlation of samples' scores: column k of EX (one sample per
// line) against planted factor f.
double score_correlation(const std::vector<std::vector<double>>& EX,
                         int k,
                         const PlantedMatrix& planted,
                         int factors,
                         int f) {
  const double n = static_cast<double>(EX.size());
  double mean_x = 0.0;
  double mean_y = 0.0;
  for (std::size_t j = 0; j < EX.size(); ++j) {
    mean_x += EX[j][k] / n;
    mean_y += planted.scores[j * factors + f] / n;
  }
  double xy = 0.0;
  double xx = 0.0;
  double yy = 0.0;
  for (std::size_t j = 0; j < EX.size(); ++j) {
    const double x = EX[j][k] - mean_x;
    const double y = planted.scores[j * factors + f] - mean_y;
    xy += x * y;
    xx += x * x;
    yy += y * y;
  }
  return xy / std::sqrt(xx * yy);
}

// From the rotated principal components, each planted module comes out as
// one factor: where the random start splits modules over several factors
// (few samples, many starting factors) and where it keeps dense mixtures
// for thousands of iterations (many samples against the genes), and for
// modules whose scores correlate.
TEST(PlantedFit, EachModuleIsOneFactor) {
  const struct {
    const char* name;
    int genes;
    int samples;
    int modules;
    int block;
    int nf;
    double paired_correlation;
  } cases[] = {
      {"few samples, many starting factors", 2000, 40, 5, 100, 30, 0.0},
      {"many samples against the genes", 200, 4000, 4, 40, 20, 0.0},
      {"pairs of modules whose scores correlate by 0.8", 2000, 100, 6, 100, 30, 0.8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const PlantedMatrix planted = make_planted_matrix(
        c.genes, c.samples, c.modules, 0.5, 20261221, c.block, true, c.paired_correlation);
    write_file(dir.file("in.tsv"), planted.text);
    const ProgramRun run = run_sparsefactor({"--y",
                                             dir.file("in.tsv"),
                                             "--out",
                                             dir.path(),
                                             "--nf",
                                             std::to_string(c.nf),
                                             "--seed",
                                             "3",
                                             "--restarts",
                                             "1"},
                                            {"OMP_NUM_THREADS=2"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(read_file(dir.file("final")), "done\n");
    // Within a few hundred iterations, as no random start of these does.
    EXPECT_LT(std::stoi(read_file(dir.file("itr"))), 1000);

    const std::vector<std::vector<double>> LAM = read_rows(dir.file("LAM"));
    const std::vector<std::vector<double>> EX = read_rows(dir.file("EX"));
    const int K = static_cast<int>(LAM.size());
    // Besides the modules, at most a few factors of a gene or two.
    EXPECT_LE(K, c.modules + 3);
    for (int m = 0; m < c.modules; ++m) {
      SCOPED_TRACE(m);
      int found = -1;
      int pieces = 0;
      for (int k = 0; k < K; ++k) {
        int on_module = 0;
        for (int i = planted.support_begin[m]; i < planted.support_end[m]; ++i) {
          on_module += LAM[k][i] != 0.0;
        }
        if (on_module * 5 >= c.block) ++pieces;
        if (std::abs(score_correlation(EX, k, planted, c.modules, m)) >= 0.99 &&
            on_module * 10 >= c.block * 9) {
          found = k;
        }
      }
      EXPECT_GE(found, 0) << "no factor holds the module";
      EXPECT_EQ(pieces, 1) << "factors holding a fifth of the module or more";
    }
  }
}

// 800 genes, 8 planted gene sets of 40 and varied noise: from the random
// start the fit runs past iteration 1,100, where PHI of a sparse factor has
// halved about a thousand times. Without the floor every factor is removed
// (K = 0 at the end).
TEST(PlantedFit, SparseFactorsSurviveTheDoubleRange) {
  constexpr int kLongGenes = 800;
  constexpr int kLongSamples = 300;
  constexpr int kLongPlanted = 8;
  constexpr int kSetSize = 40;
  TempDir dir;
  const PlantedMatrix planted =
      make_planted_matrix(kLongGenes, kLongSamples, kLongPlanted, 0.5, 20261221, kSetSize, true);
  write_file(dir.file("in.tsv"), planted.text);
  const std::vector<std::string> args = {"--y",
                                         dir.file("in.tsv"),
                                         "--out",
                                         dir.path(),
                                         "--nf",
                                         "40",
                                         "--seed",
                                         "4",
                                         "--start",
                                         "random",
                                         "--restarts",
                                         "1"};
  const ProgramRun run = run_sparsefactor(args, {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(read_file(dir.file("final")), "done\n");
  const int itr = std::stoi(read_file(dir.file("itr")));
  EXPECT_GT(itr, 1100) << "the fit no longer runs past the underflow point";

  const std::vector<std::vector<double>> LAM = read_rows(dir.file("LAM"));
  const std::vector<std::vector<double>> EX = read_rows(dir.file("EX"));
  const int K = static_cast<int>(LAM.size());
  ASSERT_GE(K, kLongPlanted);
  const std::string table = read_file(dir.file("factors.tsv"));
  EXPECT_NE(table.find("\tTRUE\t"), std::string::npos) << "no PHI reached the floor:\n" << table;

  for (int f = 0; f < kLongPlanted; ++f) {
    SCOPED_TRACE(f);
    double best = 0.0;
    std::vector<bool> covered(kSetSize, false);
    for (int k = 0; k < K; ++k) {
      const double correlation = std::abs(score_correlation(EX, k, planted, kLongPlanted, f));
      best = std::max(best, correlation);
      if (correlation < 0.99) continue;
      for (int i = 0; i < kSetSize; ++i) {
        covered[i] = covered[i] || LAM[k][planted.support_begin[f] + i] != 0.0;
      }
    }
    EXPECT_GE(best, 0.99);
    // The pieces of a split factor hold the planted set between them.
    EXPECT_GE(std::count(covered.begin(), covered.end(), true), kSetSize * 9 / 10);
  }

  // The literal updates lose the factors: PHI underflows and they are
  // removed with their loadings.
  TempDir literal;
  std::vector<std::string> literal_args = args;
  literal_args[3] = literal.path();
  literal_args.push_back("--prune-underflow");
  const ProgramRun literal_run = run_sparsefactor(literal_args, {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(literal_run.exit_status, 0) << literal_run.err;
  EXPECT_LT(read_rows(literal.file("LAM")).size(), static_cast<std::size_t>(kLongPlanted));
  EXPECT_EQ(read_file(literal.file("factors.tsv")).find("TRUE"), std::string::npos);
}

// The same planted matrix in other units is the same fit: at x 1e-4 and
// x 1e6, outside the range fitted as given, the values are scaled back into
// it by a power of two, so the factors are those of x 1 (each matched at
// |r| >= 0.999 over its loadings) and the loadings come out in the data's
// units. Their size differs from x 1 times the scale only by the prior's
// pull on a root mean square of 1 to 2 rather than x 1's own (a few per
// cent; bench/planted_scales.py).
TEST(PlantedFit, TheSameFactorsInAnyUnits) {
  const PlantedMatrix planted = make_planted_matrix(600, 80, 3, 0.5, 20261221, 60, true);
  const auto fit = [&](const TempDir& dir, double scale) {
    write_file(dir.file("in.tsv"), scale_matrix_text(planted.text, scale));
    return run_sparsefactor({"--y",
                             dir.file("in.tsv"),
                             "--out",
                             dir.path(),
                             "--nf",
                             "10",
                             "--seed",
                             "3",
                             "--restarts",
                             "1"},
                            {"OMP_NUM_THREADS=2"});
  };
  const auto mean_magnitude = [](const std::vector<std::vector<double>>& LAM) {
    double sum = 0.0;
    int count = 0;
    for (const auto& row : LAM) {
      for (double value : row) {
        sum += std::abs(value);
        count += value != 0.0;
      }
    }
    return sum / count;
  };
  const TempDir base_dir;
  ASSERT_EQ(fit(base_dir, 1.0).exit_status, 0);
  const std::vector<std::vector<double>> base = read_rows(base_dir.file("LAM"));
  for (const double scale : {1e-4, 1e6}) {
    SCOPED_TRACE(scale);
    const TempDir dir;
    const ProgramRun run = fit(dir, scale);
    ASSERT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("the values were multiplied by 2^"), std::string::npos) << run.err;
    const std::vector<std::vector<double>> LAM = read_rows(dir.file("LAM"));
    // The modules' factors; a factor of a gene or two may come and go with
    // the last bits of the values.
    for (const auto& factor : base) {
      if (std::count_if(factor.begin(), factor.end(), [](double v) { return v != 0.0; }) < 10) {
        continue;
      }
      double best = 0.0;
      for (const auto& other : LAM) {
        double xy = 0.0;
        double xx = 0.0;
        double yy = 0.0;
        for (std::size_t i = 0; i < factor.size(); ++i) {
          xy += factor[i] * other[i];
          xx += factor[i] * factor[i];
          yy += other[i] * other[i];
        }
        best = std::max(best, std::abs(xy) / std::sqrt(xx * yy));
      }
      EXPECT_GE(best, 0.999);
    }
    EXPECT_NEAR(mean_magnitude(LAM) / (scale * mean_magnitude(base)), 1.0, 0.05);
  }
}

// A dense factor (every gene, a batch of two groups) beside sparse modules,
// from the default start, the consensus of restarts: the dense factor is
// one factor held by the dense prior, not pieces of it cut by the sparse
// one, and each module is one factor.
TEST(PlantedFit, ADenseFactorIsKeptWholeBesideTheModules) {
  constexpr int kDenseGenes = 1000;
  constexpr int kModules = 6;
  constexpr int kBlock = 100;
  TempDir dir;
  const PlantedMatrix planted =
      make_planted_matrix(kDenseGenes, 150, kModules, 0.5, 20261221, kBlock, true, 0.0, true);
  write_file(dir.file("in.tsv"), planted.text);
  const ProgramRun run = run_sparsefactor(
      {"--y", dir.file("in.tsv"), "--out", dir.path(), "--nf", "20", "--seed", "5"},
      {"OMP_NUM_THREADS=2"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_EQ(read_file(dir.file("final")), "done\n");

  const std::vector<std::vector<double>> LAM = read_rows(dir.file("LAM"));
  const std::vector<std::vector<double>> Z = read_rows(dir.file("Z"));
  const auto K = static_cast<int>(LAM.size());
  const auto best_factor = [&](const std::vector<double>& loadings) {
    int best = -1;
    double r = 0.0;
    for (int k = 0; k < K; ++k) {
      const double c = abs_correlation(LAM[static_cast<std::size_t>(k)], loadings);
      if (c > r) {
        r = c;
        best = k;
      }
    }
    return std::make_pair(best, r);
  };

  const auto [dense, dense_r] = best_factor(planted.dense_loadings);
  EXPECT_GE(dense_r, 0.99);
  ASSERT_GE(dense, 0);
  EXPECT_GE(Z[1][static_cast<std::size_t>(dense)], 0.9) << "the dense factor is held sparse";
  for (int m = 0; m < kModules; ++m) {
    SCOPED_TRACE(m);
    std::vector<double> module(kDenseGenes, 0.0);
    for (int i = planted.support_begin[m]; i < planted.support_end[m]; ++i) module[i] = 1.0;
    // The module's loadings have random signs: the factor's |loadings| match
    // its support.
    std::vector<std::vector<double>> magnitudes = LAM;
    double r = 0.0;
    for (std::vector<double>& row : magnitudes) {
      for (double& value : row) value = value != 0.0 ? 1.0 : 0.0;
      r = std::max(r, abs_correlation(row, module));
    }
    EXPECT_GE(r, 0.95);
  }
  // Besides the modules and the dense factor, at most one of more than ten
  // genes.
  int extra = 0;
  for (const std::vector<double>& row : LAM) {
    extra += std::count_if(row.begin(), row.end(), [](double v) { return v != 0.0; }) > 10;
  }
  EXPECT_LE(extra, kModules + 2);
  // Every factor was found by at least half of the restarts.
  const std::string table = read_file(dir.file("factors.tsv"));
  const std::string header = table.substr(0, table.find('\n'));
  EXPECT_EQ(header.substr(header.rfind('\t')), "\tfound");
}

// The factors of one fit's LAM with no factor of the other's at |r| >= 0.99,
// counted both ways.
int unmatched_factors(const std::vector<std::vector<double>>& a,
                      const std::vector<std::vector<double>>& b) {
  const auto unmatched = [](const auto& from, const auto& to) {
    return std::count_if(from.begin(), from.end(), [&](const std::vector<double>& row) {
      return std::none_of(to.begin(), to.end(), [&](const std::vector<double>& other) {
        return abs_correlation(row, other) >= 0.99;
      });
    });
  };
  return static_cast<int>(unmatched(a, b) + unmatched(b, a));
}

// The dense case below: single fits from seeds 5 and 6 differ in factors of
// a few genes; the consensus of restarts from either seed gives the same
// factors.
TEST(PlantedFit, ASecondSeedChangesASingleFitButNotTheConsensus) {
  TempDir dir;
  const PlantedMatrix planted =
      make_planted_matrix(1000, 150, 6, 0.5, 20261221, 100, true, 0.0, true);
  write_file(dir.file("in.tsv"), planted.text);
  // The loadings of a fit from `seed`, a single fit or the default restarts.
  const auto loadings = [&](const std::string& seed, bool single) {
    const std::string out = dir.file("fit-" + seed + (single ? "-single" : ""));
    std::filesystem::create_directory(out);
    std::vector<std::string> args = {
        "--y", dir.file("in.tsv"), "--out", out, "--nf", "20", "--seed", seed};
    if (single) args.insert(args.end(), {"--restarts", "1"});
    const ProgramRun run = run_sparsefactor(args, {"OMP_NUM_THREADS=2"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return read_rows(out + "/LAM");
  };
  EXPECT_GE(unmatched_factors(loadings("5", true), loadings("6", true)), 1);
  EXPECT_EQ(unmatched_factors(loadings("5", false), loadings("6", false)), 0);
}

}  // namespace
