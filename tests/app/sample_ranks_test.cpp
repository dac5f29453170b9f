// The fit with its samples split over MPI processes: the blocks of lines,
// agreement with the one-process fit, and errors met on one process or on
// all. Built only with SPARSEFACTOR_MPI; the processes are started with
// mpiexec on this machine (oversubscribed, one OpenMP thread each), as many
// as SPARSEFACTOR_TEST_RANKS says (default 2).

#include "app/sample_ranks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/lock_holder.h"
#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

int test_ranks() {
  const char* text = std::getenv("SPARSEFACTOR_TEST_RANKS");
  return text != nullptr ? std::atoi(text) : 2;
}

// Root may start processes only when Open MPI is told it is meant; a hung
// job ends the test instead of the suite.
ProgramRun run_on_ranks(int ranks, const std::vector<std::string>& args) {
  std::vector<std::string> words = {"timeout",
                                    "300",
                                    SPARSEFACTOR_MPIEXEC,
                                    "--oversubscribe",
                                    "-n",
                                    std::to_string(ranks),
                                    SPARSEFACTOR_EXE};
  words.insert(words.end(), args.begin(), args.end());
  return run_program("/usr/bin/env",
                     words,
                     {"OMP_NUM_THREADS=1",
                      "OMPI_ALLOW_RUN_AS_ROOT=1",
                      "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1",
                      "OMPI_MCA_rmaps_base_oversubscribe=1"});
}

std::vector<std::vector<double>> parse_rows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    double value = 0.0;
    while (fields >> value) row.push_back(value);
    rows.push_back(row);
  }
  return rows;
}

// Files of the same shape whose values agree within a relative 2e-5 of the
// largest magnitude in the file. Each value is printed with 6 significant
// digits, so two values that differ only by the rounding of the cross-process
// sums (a few units in the last of 16 digits, grown over the iterations)
// can print one unit apart in the 6th digit: up to 1e-5 of their own size.
// Values near zero (a factor score close to 0) are held to the file's scale.
void expect_same_numbers(const std::string& name, const std::string& a, const std::string& b) {
  SCOPED_TRACE(name);
  const std::vector<std::vector<double>> x = parse_rows(a);
  const std::vector<std::vector<double>> y = parse_rows(b);
  ASSERT_EQ(x.size(), y.size());
  double scale = 0.0;
  for (const std::vector<double>& row : x) {
    for (double v : row) scale = std::max(scale, std::fabs(v));
  }
  for (std::size_t r = 0; r < x.size(); ++r) {
    ASSERT_EQ(x[r].size(), y[r].size()) << "line " << r + 1;
    for (std::size_t c = 0; c < x[r].size(); ++c) {
      EXPECT_NEAR(x[r][c], y[r][c], 2e-5 * scale) << "line " << r + 1 << ", value " << c + 1;
    }
  }
}

// The lines of standard error that describe how the fit ended (the seed,
// stop iteration, factors kept and non-zero loadings); the wall time and the
// output directory differ from run to run.
std::vector<std::string> summary_lines(const std::string& err) {
  std::vector<std::string> kept;
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.find("factors kept") != std::string::npos ||
        line.find("non-zero loadings") != std::string::npos ||
        line.find("converged at iteration") != std::string::npos) {
      kept.push_back(line.substr(0, line.find(": the results")));
    }
  }
  return kept;
}

std::size_t occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

TEST(SampleRanks, BlocksAreContiguousInFileOrder) {
  struct Case {
    int N;
    int ranks;
    std::vector<SampleRange> expected;
  };
  const Case cases[] = {
      {10, 1, {{0, 10}}},
      {10, 4, {{0, 2}, {2, 3}, {5, 2}, {7, 3}}},
      {3, 4, {{0, 0}, {0, 1}, {1, 1}, {2, 1}}},
      {7, 2, {{0, 3}, {3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("N " + std::to_string(c.N) + ", ranks " + std::to_string(c.ranks));
    for (int r = 0; r < c.ranks; ++r) {
      const SampleRange range = sample_range(c.N, r, c.ranks);
      EXPECT_EQ(range.first, c.expected[static_cast<std::size_t>(r)].first) << "rank " << r;
      EXPECT_EQ(range.count, c.expected[static_cast<std::size_t>(r)].count) << "rank " << r;
    }
  }
  // A million cells over 3 processes: no overflow of N r.
  const SampleRange last = sample_range(1000000, 2, 3);
  EXPECT_EQ(last.first, 666666);
  EXPECT_EQ(last.count, 333334);
}

// From random loadings, every process starts from the same draws and the
// fits differ only by the rounding of the sums over samples.
TEST(SampleRanks, SplitFitGivesTheResultsOfOneProcess) {
  TempDir dir;
  const PlantedMatrix planted = make_planted_matrix(400, 61, 3, 0.5, 77);
  const std::string input = dir.file("planted.tsv");
  write_file(input, planted.text);
  const std::string one = dir.file("one");
  const std::string split = dir.file("split");
  ASSERT_EQ(mkdir(one.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(split.c_str(), 0755), 0);
  const std::vector<std::string> args = {
      "--nf", "8", "--seed", "1234", "--start", "random", "--y", input, "--out"};

  std::vector<std::string> one_args = args;
  one_args.push_back(one);
  const ProgramRun single = run_on_ranks(1, one_args);
  ASSERT_EQ(single.exit_status, 0) << single.err;
  std::vector<std::string> split_args = args;
  split_args.push_back(split);
  const ProgramRun ranks = run_on_ranks(test_ranks(), split_args);
  ASSERT_EQ(ranks.exit_status, 0) << ranks.err;

  // The same "Iteration" lines (so the same stop), printed once.
  EXPECT_EQ(ranks.out, single.out);
  EXPECT_NE(single.out.find("Iteration"), std::string::npos);
  EXPECT_EQ(summary_lines(ranks.err), summary_lines(single.err));
  EXPECT_EQ(occurrences(ranks.err, "sparsefactor: seed 1234\n"), 1u);

  const std::vector<std::string> names = list_results(one);
  EXPECT_EQ(list_results(split), names);
  EXPECT_NE(std::find(names.begin(), names.end(), "final"), names.end());
  for (const std::string& name : names) {
    const std::string a = read_file(one + "/" + name);
    const std::string b = read_file(split + "/" + name);
    if (name == "itr" || name == "final") {
      EXPECT_EQ(b, a) << name;
    } else {
      expect_same_numbers(name, a, b);
    }
  }
  // EX holds every sample, in file order.
  EXPECT_EQ(parse_rows(read_file(split + "/EX")).size(), 61u);
  EXPECT_EQ(read_file(split + "/command.txt").find("Y_TMP has dimension of 61 by 400") !=
                std::string::npos,
            true);
}

// The rotated start is itself computed from sums over samples, so its
// rounding differs with the split, and the fit may stop at another
// iteration and order its factors otherwise; but a single fit from it finds
// the same factors: the same genes, loadings that correlate to 0.999 or
// more. (Restarts would carry the rounding through ten fits and their
// matching.)
TEST(SampleRanks, SplitFitFromTheRotatedStartFindsTheFactorsOfOneProcess) {
  TempDir dir;
  const PlantedMatrix planted = make_planted_matrix(400, 61, 3, 0.5, 77);
  const std::string input = dir.file("planted.tsv");
  write_file(input, planted.text);
  std::vector<std::vector<double>> LAM[2];
  const int ranks[2] = {1, test_ranks()};
  for (int r = 0; r < 2; ++r) {
    const std::string out = dir.file("out" + std::to_string(r));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const ProgramRun run = run_on_ranks(
        ranks[r], {"--nf", "8", "--seed", "1234", "--restarts", "1", "--y", input, "--out", out});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    ASSERT_EQ(read_file(out + "/final"), "done\n");
    LAM[r] = parse_rows(read_file(out + "/LAM"));
  }
  ASSERT_EQ(LAM[1].size(), LAM[0].size());
  for (const std::vector<double>& row : LAM[1]) {
    double best = 0.0;
    const std::vector<double>* match = nullptr;
    for (const std::vector<double>& other : LAM[0]) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      for (std::size_t i = 0; i < row.size(); ++i) {
        xy += row[i] * other[i];
        xx += row[i] * row[i];
        yy += other[i] * other[i];
      }
      const double cosine = std::fabs(xy) / std::sqrt(xx * yy);
      if (cosine > best) {
        best = cosine;
        match = &other;
      }
    }
    EXPECT_GE(best, 0.999);
    ASSERT_NE(match, nullptr);
    for (std::size_t i = 0; i < row.size(); ++i) {
      EXPECT_EQ(row[i] != 0.0, (*match)[i] != 0.0) << "gene " << i + 1;
    }
  }
}

// Each error ends the job with status 1 and its message once, whether one
// process meets it (a bad field in the last block), or all of them do.
TEST(SampleRanks, ErrorsEndTheJobWithOneMessage) {
  TempDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"not-a-number in the last line",
       "1\t2\n3\t4\n5\t6\n7\tnan\n",
       "line 4, field 2: \"nan\" reads as not-a-number"},
      {"a long line in the last block",
       "1\t2\n3\t4\n5\t6\n7\t8\t9\n",
       "line 4 has 3 fields, more than the 2 of the first line"},
      {"a variable that is zero in every sample",
       "1\t0\n3\t0\n5\t0\n7\t0\n",
       "1 variable is 0.0 in every sample (field 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.file("input.tsv");
    write_file(input, c.input);
    const ProgramRun run = run_on_ranks(test_ranks(), {"--y", input, "--out", out});
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_EQ(occurrences(run.err, c.message), 1u) << run.err;
    EXPECT_EQ(list_results(out), std::vector<std::string>{});
  }
}

// A variable that is zero in the block of one process but not in another's
// is an ordinary variable: only all the blocks together say it is zero.
// Process 0 alone takes the directory's lock (were every process to take
// it, the split fits above would refuse themselves), and a directory locked
// by another run ends the whole job with one message.
TEST(SampleRanks, ALockedDirectoryEndsTheJobWithOneMessage) {
  TempDir dir;
  write_file(dir.file("input.tsv"), "1\t2\n3\t5\n4\t1\n2\t2\n");
  const LockHolder holder(dir.file(".sparsefactor.lock"));
  ASSERT_TRUE(holder.started());
  const ProgramRun run =
      run_on_ranks(test_ranks(), {"--y", dir.file("input.tsv"), "--out", dir.path()});
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(occurrences(run.err, "is in use by another run"), 1u) << run.err;
}

TEST(SampleRanks, VariableZeroInOneBlockOnlyIsFitted) {
  TempDir dir;
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const std::string input = dir.file("input.tsv");
  write_file(input, "1\t0\n3\t0\n5\t2\n7\t1\n");
  const ProgramRun run = run_on_ranks(test_ranks(), {"--y", input, "--out", out, "--nf", "1"});
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err.find("0.0 in every sample"), std::string::npos) << run.err;
}

// With more processes than lines, process 0 holds no sample; it still adds
// its (empty) sums and writes the results, and the fit is the one-process
// fit. (So small a fit loses every factor, so EX ends with no column.)
TEST(SampleRanks, ProcessWithoutSamplesTakesPart) {
  TempDir dir;
  const std::string input = dir.file("input.tsv");
  write_file(input, "1\t2\t3\n2\t1\t5\n");
  std::vector<std::string> outputs;
  for (int ranks : {1, 3}) {
    const std::string out = dir.file("out" + std::to_string(ranks));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const ProgramRun run =
        run_on_ranks(ranks, {"--y", input, "--out", out, "--nf", "2", "--seed", "3"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    outputs.push_back(out);
  }
  const std::vector<std::string> names = list_results(outputs[0]);
  ASSERT_EQ(list_results(outputs[1]), names);
  for (const std::string& name : names) {
    expect_same_numbers(
        name, read_file(outputs[0] + "/" + name), read_file(outputs[1] + "/" + name));
  }
}

// The scale, the genes' means and the warnings are figures of all samples,
// not of one process's block: a matrix far below the fit's range and far
// from centred gets the one-process scale and means, split or not, and
// one warning.
TEST(SampleRanks, SplitFitPreparesTheDataOverAllSamples) {
  TempDir dir;
  const PlantedMatrix planted = make_planted_matrix(400, 61, 3, 0.5, 77);
  const std::string input = dir.file("planted.tsv");
  write_file(input, scale_matrix_text(planted.text, 1e-6, 1e-5));
  for (const bool centre : {true, false}) {
    SCOPED_TRACE(centre);
    std::vector<std::string> outputs;
    std::vector<std::string> errors;
    for (int ranks : {1, test_ranks()}) {
      const std::string out = dir.file(std::string(centre ? "c" : "p") + std::to_string(ranks));
      ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
      std::vector<std::string> args = {
          "--nf", "8", "--seed", "1234", "--start", "random", "--y", input, "--out", out};
      if (centre) args.push_back("--centre");
      const ProgramRun run = run_on_ranks(ranks, args);
      ASSERT_EQ(run.exit_status, 0) << run.err;
      outputs.push_back(out);
      errors.push_back(run.err);
    }
    const std::string record = read_file(outputs[0] + "/command.txt");
    const std::size_t note = record.find("the values were multiplied by 2^");
    ASSERT_NE(note, std::string::npos) << record;
    const std::string line = record.substr(note, record.find('\n', note) - note);
    EXPECT_NE(read_file(outputs[1] + "/command.txt").find(line), std::string::npos);
    if (centre) {
      expect_same_numbers("gene_means.tsv",
                          read_file(outputs[0] + "/gene_means.tsv"),
                          read_file(outputs[1] + "/gene_means.tsv"));
      expect_same_numbers("LAM", read_file(outputs[0] + "/LAM"), read_file(outputs[1] + "/LAM"));
    }
    for (const std::string& err : errors) {
      EXPECT_EQ(occurrences(err, "the genes' means are large"), centre ? 0u : 1u) << err;
    }
  }
}

}  // namespace
