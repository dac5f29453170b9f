#include "app/prepared_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "io/matrix_values.h"
#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// 4 genes x 4 samples of 1, -1, 2, -2 in turn: root mean square sqrt(2.5),
// every gene's mean 0.
Eigen::MatrixXd small_matrix(double scale) {
  Eigen::MatrixXd Y(4, 4);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) Y(i, j) = scale * (((i + j) % 2 == 0 ? 1.0 : -1.0) * (1 + j / 2));
  }
  return Y;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Values in the fit's range keep their bits; others are multiplied by the
// power of two that takes their root mean square, sqrt(2.5) x scale, into
// [1, 2): 2^-20 for x 2^20, 2^997 for x 2^-997 (about 1e-300); x 2^-2
// (0.40) and x 2^12 (6,476) are in range.
TEST(PrepareData, ScalesOnlyValuesOutsideTheRange) {
  const struct {
    int scale_exponent;
    int expected;
  } cases[] = {{0, 0}, {-2, 0}, {12, 0}, {20, -20}, {-3, 3}, {-997, 997}, {500, -500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale_exponent);
    const Eigen::MatrixXd original = small_matrix(std::ldexp(1.0, c.scale_exponent));
    Eigen::MatrixXd Y = original;
    const PreparedData prepared = prepare_data(Y, 4, false, "--centre");
    EXPECT_EQ(prepared.scale_exponent, c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(Y, original);
    } else {
      EXPECT_EQ(Y, small_matrix(1.0)) << "the scaled values are those at x 1, exactly";
    }
    // Within rounding of the square root.
    EXPECT_NEAR(
        prepared.root_mean_square / std::ldexp(std::sqrt(2.5), c.scale_exponent), 1.0, 1e-15);
    const std::vector<std::string> notes = preparation_notes(prepared);
    if (c.expected == 0) {
      EXPECT_TRUE(notes.empty());
    } else {
      ASSERT_EQ(notes.size(), 1u);
      EXPECT_TRUE(contains(
          notes[0],
          "the values were multiplied by 2^" + std::to_string(c.expected) + " for the fit"));
      EXPECT_TRUE(contains(notes[0], "the results are in the data's units"));
    }
  }
}

// The means are summed in sample order and divided by N, so a matrix
// centred that way beforehand is the centred matrix, bit for bit.
TEST(PrepareData, CentresEachGeneAndKeepsItsMean) {
  Eigen::MatrixXd Y(2, 3);
  Y << 1.0, 2.0, 4.5, 10.0, 10.25, 10.5;
  Eigen::MatrixXd expected = Y;
  expected.row(0).array() -= 2.5;
  expected.row(1).array() -= 10.25;
  const PreparedData prepared = prepare_data(Y, 3, true, "--centre");
  EXPECT_EQ(prepared.scale_exponent, 0);
  EXPECT_EQ(prepared.gene_means, Eigen::Vector2d(2.5, 10.25));
  EXPECT_EQ(Y, expected);
  EXPECT_TRUE(prepared.warnings.empty());
  ASSERT_EQ(preparation_notes(prepared).size(), 1u);
  EXPECT_TRUE(contains(preparation_notes(prepared)[0], "gene_means.tsv"));
}

// Genes at 10 give or take 1 have means ten times their spread; the same
// genes centred, or the small matrix (means 0), none.
TEST(PrepareData, WarnsOnceOfGenesNotCentred) {
  Eigen::MatrixXd uncentred = small_matrix(1.0).array() + 10.0;
  Eigen::MatrixXd copy = uncentred;
  const PreparedData warned = prepare_data(copy, 4, false, "centre=True");
  ASSERT_EQ(warned.warnings.size(), 1u);
  EXPECT_TRUE(contains(warned.warnings[0], "the genes' means are large against their spread"));
  EXPECT_TRUE(contains(warned.warnings[0], "means 10, of the genes' standard deviations 1.58"));
  EXPECT_TRUE(contains(warned.warnings[0], "centre=True"));
  EXPECT_TRUE(prepare_data(uncentred, 4, true, "centre=True").warnings.empty());
  Eigen::MatrixXd centred = small_matrix(1.0);
  EXPECT_TRUE(prepare_data(centred, 4, false, "--centre").warnings.empty());
}

// Non-negative values whose largest is 15 or more times the mean of the
// non-zero ones look unlogged; a negative value, or a largest value below
// that, does not. 64 values: the largest and 63 others of `other`.
TEST(PrepareData, WarnsOfValuesThatLookUnlogged) {
  const struct {
    double largest;
    double other;
    bool warns;
  } cases[] = {
      {100.0, 1.0, true},   // 100 / (163 / 64) = 39
      {10.0, 1.0, false},   // 10 / (73 / 64) = 8.8
      {100.0, -1.0, false}  // a negative value
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.largest);
    Eigen::MatrixXd Y = Eigen::MatrixXd::Constant(8, 8, c.other);
    Y(0, 0) = c.largest;
    // Centred, so that the means do not warn as well.
    const PreparedData prepared = prepare_data(Y, 8, true, "--centre");
    ASSERT_EQ(prepared.warnings.size(), c.warns ? 1u : 0u);
    if (c.warns) {
      EXPECT_TRUE(
          contains(prepared.warnings[0],
                   "the largest, 100, is 39.3 times the mean of the non-zero values, 2.55"));
      EXPECT_TRUE(contains(prepared.warnings[0], "log(1 + x)"));
    }
  }
}

namespace {

// 30 samples x 20 genes of two planted modules, times `scale`, in full
// precision; the value of sample 0, gene 0 is `first` when non-zero.
std::string scaled_matrix_text(double scale, double first = 0.0) {
  const std::string text = scale_matrix_text(make_planted_matrix(20, 30, 2, 0.5, 11).text, scale);
  if (first == 0.0) return text;
  char number[40];
  std::snprintf(number, sizeof number, "%.17g", first);
  return number + text.substr(text.find('\t'));
}

}  // namespace

// Every value the reader accepts is fitted, the tiniest and those at its
// bound included, and one above the bound is refused with the reader's
// message: an exit status, never a signal.
TEST(PreparedDataRun, ExtremeValuesAreFittedOrRefused) {
  const double bound = largest_fittable_value(30, 20);
  const struct {
    const char* what;
    double scale;
    double first;
    const char* start;
    int status;
  } cases[] = {
      {"1e-300", 1e-300, 0.0, "pca", 0},
      {"1e-300, random start", 1e-300, 0.0, "random", 0},
      {"1e-160", 1e-160, 0.0, "pca", 0},
      {"1e100", 1e100, 0.0, "pca", 0},
      {"at the bound", 1.0, bound, "pca", 0},
      {"above the bound", 1.0, std::nextafter(bound, 2 * bound), "pca", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    write_file(dir.file("in.tsv"), scaled_matrix_text(c.scale, c.first));
    const ProgramRun run = run_sparsefactor({"--y",
                                             dir.file("in.tsv"),
                                             "--out",
                                             dir.path(),
                                             "--nf",
                                             "5",
                                             "--seed",
                                             "3",
                                             "--start",
                                             c.start});
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    if (c.status == 1) {
      EXPECT_TRUE(contains(run.err, "is too large for the fit")) << run.err;
    } else {
      EXPECT_EQ(read_file(dir.file("final")), "done\n");
      EXPECT_TRUE(contains(run.err, "the values were multiplied by 2^")) << run.err;
      EXPECT_TRUE(contains(read_file(dir.file("command.txt")), "the values were multiplied by 2^"));
    }
  }
}

namespace {

std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> numbers;
  std::size_t begin = text.find_first_not_of(" \t\n");
  while (begin != std::string::npos) {
    const std::size_t end = text.find_first_of(" \t\n", begin);
    numbers.push_back(std::stod(text.substr(begin, end - begin)));
    begin = text.find_first_not_of(" \t\n", end);
  }
  return numbers;
}

// The values of a named table: its header line and the first field of
// each line dropped.
std::vector<double> table_values(const std::string& text) {
  std::vector<double> values;
  std::size_t line = text.find('\n');
  while (line != std::string::npos) {
    const std::size_t end = text.find('\n', line + 1);
    const std::string row = text.substr(line + 1, end == std::string::npos ? end : end - line - 1);
    if (!row.empty()) {
      const std::vector<double> fields = numbers_of(row.substr(row.find('\t')));
      values.insert(values.end(), fields.begin(), fields.end());
    }
    line = end;
  }
  return values;
}

ProgramRun fit_text(const TempDir& dir,
                    const std::string& name,
                    const std::string& text,
                    std::vector<std::string> extra = {}) {
  write_file(dir.file(name + ".tsv"), text);
  const std::string out = dir.file(name);
  mkdir(out.c_str(), 0755);
  std::vector<std::string> args = {
      "--y", dir.file(name + ".tsv"), "--out", out, "--nf", "5", "--seed", "3"};
  args.insert(args.end(), extra.begin(), extra.end());
  return run_sparsefactor(args, {"OMP_NUM_THREADS=1"});
}

}  // namespace

// The same matrix times 2^-40 and times 2^-41 is the same matrix to the fit,
// scaled back into range exactly, so every result file of the first is that
// of the second times the power of 2 its units imply: loadings 2, variances
// 4, inverse variances 1/4, the rest 1.
TEST(PreparedDataRun, EveryResultFileIsInTheDataUnits) {
  const TempDir dir;
  ASSERT_EQ(fit_text(dir, "a", scaled_matrix_text(std::ldexp(1.0, -40))).exit_status, 0);
  ASSERT_EQ(fit_text(dir, "b", scaled_matrix_text(std::ldexp(1.0, -41))).exit_status, 0);
  const struct {
    const char* file;
    double ratio;
  } files[] = {{"LAM", 2.0},
               {"Z", 1.0},
               {"LOGV", 1.0},
               {"EX", 1.0},
               {"EXX", 1.0},
               {"THETA", 4.0},
               {"DELTA", 0.25},
               {"PHI", 4.0},
               {"TAU", 0.25},
               {"ETA", 4.0},
               {"GAMMA", 0.25},
               {"PSI", 4.0},
               {"factors.tsv", 1.0},
               {"scores.tsv", 1.0}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.file);
    const std::string a = read_file(dir.file(std::string("a/") + f.file));
    const std::string b = read_file(dir.file(std::string("b/") + f.file));
    ASSERT_FALSE(a.empty());
    if (f.ratio == 1.0) {
      EXPECT_EQ(a, b);
      continue;
    }
    const std::vector<double> x = numbers_of(a);
    const std::vector<double> y = numbers_of(b);
    ASSERT_EQ(x.size(), y.size());
    for (std::size_t n = 0; n < x.size(); ++n) {
      // Six significant digits in the text.
      EXPECT_NEAR(x[n], f.ratio * y[n], 1e-5 * std::fabs(f.ratio * y[n])) << n;
    }
  }
  // The exact table: loadings of a are those of b times 2, bit for bit.
  const std::vector<double> a = table_values(read_file(dir.file("a/loadings.tsv")));
  const std::vector<double> b = table_values(read_file(dir.file("b/loadings.tsv")));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t n = 0; n < a.size(); ++n) EXPECT_EQ(a[n], 2.0 * b[n]) << n;
  EXPECT_TRUE(contains(read_file(dir.file("a/command.txt")), "the values were multiplied by 2^"));
}

// --centre fits the matrix centred beforehand (means summed in sample order
// and divided by N, values written in full) bit for bit, and writes the
// means; the uncentred matrix warns without it, the centred one does not.
TEST(PreparedDataRun, CentreFitsTheCentredMatrix) {
  const PlantedMatrix planted = make_planted_matrix(20, 30, 2, 0.5, 11);
  const std::vector<double> values = numbers_of(planted.text);
  const int P = 20;
  const int N = 30;
  std::vector<double> means(P, 0.0);
  for (int j = 0; j < N; ++j) {
    for (int i = 0; i < P; ++i) means[i] += values[j * P + i] + 5.0;
  }
  for (double& mean : means) mean /= N;
  std::string uncentred;
  std::string centred;
  for (int j = 0; j < N; ++j) {
    for (int i = 0; i < P; ++i) {
      char number[40];
      std::snprintf(number, sizeof number, "%.17g", values[j * P + i] + 5.0);
      uncentred += number;
      std::snprintf(number, sizeof number, "%.17g", (values[j * P + i] + 5.0) - means[i]);
      centred += number;
      const char separator = i + 1 < P ? '\t' : '\n';
      uncentred += separator;
      centred += separator;
    }
  }
  const TempDir dir;
  const ProgramRun with_option = fit_text(dir, "option", uncentred, {"--centre"});
  const ProgramRun before = fit_text(dir, "before", centred);
  const ProgramRun plain = fit_text(dir, "plain", uncentred);
  ASSERT_EQ(with_option.exit_status, 0) << with_option.err;
  ASSERT_EQ(before.exit_status, 0) << before.err;
  for (const std::string& file : kSnapshotFiles) {
    if (file == "gene_means.tsv") continue;
    SCOPED_TRACE(file);
    EXPECT_EQ(read_file(dir.file("option/" + file)), read_file(dir.file("before/" + file)));
  }
  const std::string table = read_file(dir.file("option/gene_means.tsv"));
  EXPECT_EQ(table.rfind("gene\tmean\n1\t", 0), 0u) << table;
  EXPECT_EQ(table_values(table), means);
  EXPECT_TRUE(contains(read_file(dir.file("option/command.txt")), "--centre"));
  EXPECT_TRUE(contains(read_file(dir.file("option/command.txt")), "gene_means.tsv"));
  EXPECT_FALSE(contains(before.err, "warning")) << before.err;
  EXPECT_FALSE(contains(with_option.err, "warning")) << with_option.err;
  EXPECT_TRUE(contains(plain.err, "the genes' means are large against their spread")) << plain.err;
  EXPECT_TRUE(contains(plain.err, "--centre subtracts")) << plain.err;
  // An earlier run's means do not outlive a run that did not centre.
  ASSERT_EQ(fit_text(dir, "option", uncentred).exit_status, 0);
  EXPECT_FALSE(file_exists(dir.file("option/gene_means.tsv")));
}
