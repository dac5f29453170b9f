/*
 * Checks the closing lines a run writes to standard error, first as plain text and then through
 * the executable. The first tests take the RunSummary of converged_run, change the fields that
 * matter and compare what format_run_summary returns, so no fit is needed. The tests on
 * RunSummaryOfAFit run a tiny fit and look for the same lines in its standard error, next to the
 * exit status and the files it leaves.
 */
#include "app/run_summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The baseline the other tests alter. Its numbers agree with each other: 10 sparse and 2 dense
// factors make the 12 kept. Fields not set here, such as restarts and results_complete, keep their
// defaults, and the expected texts rely on those meaning a single fit with complete results.
RunSummary converged_run() {
  RunSummary s;
  s.end = RunEnd::kConverged;
  s.last_itr = 551;
  s.last_snapshot_itr = 551;
  s.K_start = 50;
  s.K = 12;
  s.nonzero_count = 3456;
  s.factors.sparse = 10;
  s.factors.dense = 2;
  s.factors.phi_at_floor = 7;
  s.factors.matching_groups = 1;
  // The largest 64-bit seed: passed through a signed type it would print as -1.
  s.seed = 18446744073709551615u;
  // 187 s is 3 min and 7 s, so the expected "3 min 07 s" also shows that the seconds are padded to
  // two digits.
  s.wall_seconds = 187.0;
  s.out_dir = "res";
  return s;
}

// The text is compared whole, so a line added to the summary or moved within it has to be changed
// here too.
TEST(RunSummary, ConvergedRunGivesOneFactPerLine) {
  EXPECT_EQ(format_run_summary(converged_run()),
            "sparsefactor: converged at iteration 551: the results are in \"res\", with the "
            "marker \"final\"\n"
            "sparsefactor: 12 of 50 factors kept\n"
            "sparsefactor: 10 sparse and 2 dense, 7 with PHI held at the floor, 1 group of "
            "factors with matching scores (see factors.tsv)\n"
            "sparsefactor: 3456 non-zero loadings\n"
            "sparsefactor: seed 18446744073709551615 (repeat the run with --seed "
            "18446744073709551615)\n"
            "sparsefactor: wall time 3 min 07 s\n");
}

TEST(RunSummary, EveryStartingFactorKeptAdvisesALargerNf) {
  RunSummary s = converged_run();
  s.K = 50;
  // The lines before and after the advice are part of the pattern, which fixes its place: directly
  // below the count of factors kept.
  const std::string advice =
      "sparsefactor: 50 of 50 factors kept\n"
      "sparsefactor: every starting factor was kept: the data may hold more; run again with a "
      "larger --nf\n"
      "sparsefactor: 10 sparse";
  EXPECT_NE(format_run_summary(s).find(advice), std::string::npos) << format_run_summary(s);
  s.end = RunEnd::kIterationLimit;
  EXPECT_NE(format_run_summary(s).find(advice), std::string::npos);
  // An interrupted fit has had no time to remove factors; an empty start
  // has none to keep.
  s.end = RunEnd::kInterrupted;
  EXPECT_EQ(format_run_summary(s).find("every starting factor"), std::string::npos);
  s.end = RunEnd::kConverged;
  s.K = 0;
  s.K_start = 0;
  EXPECT_EQ(format_run_summary(s).find("every starting factor"), std::string::npos);
}

TEST(RunSummary, RestartsSayHowManyFactorsTheyAgreedOn) {
  RunSummary s = converged_run();
  s.restarts = 10;
  // With restarts the kept factors are counted against K_found, not K_start: 12 of 13, while the
  // 50 moves to the line about the restarts.
  s.K_found = 13;
  const std::string text = format_run_summary(s);
  EXPECT_NE(text.find("sparsefactor: 13 factors found in at least half of 10 restarts (of 50 "
                      "each)\n"
                      "sparsefactor: 12 of 13 factors kept\n"),
            std::string::npos)
      << text;
  // All the factors the restarts agreed on are no reason to start from more.
  s.K = 13;
  s.K_start = 13;
  EXPECT_EQ(format_run_summary(s).find("every starting factor"), std::string::npos);
}

// The first line is the one that differs between the ways a run ends; the
// facts below it stay the same.
TEST(RunSummary, FirstLineSaysHowTheRunEnded) {
  // last_itr counts from 0, so the limit rows print one more than it holds: 999998 gives 999999
  // iterations, and 0 gives "1 iteration" in the singular. A converged run prints the index
  // itself, 551. A last_snapshot_itr of -1 means that no snapshot was written.
  const struct {
    const char* name;
    RunEnd end;
    int last_itr;
    int last_snapshot_itr;
    bool complete;
    std::string first_line;
  } cases[] = {
      {"converged, a file missing",
       RunEnd::kConverged,
       551,
       551,
       false,
       "sparsefactor: converged at iteration 551, but the results in \"res\" are incomplete: "
       "see the errors above"},
      {"limit, with a snapshot",
       RunEnd::kIterationLimit,
       999998,
       999800,
       true,
       "sparsefactor: did not converge within 999999 iterations: the results in \"res\" are the "
       "snapshot of iteration 999800, without \"final\""},
      {"limit, no snapshot",
       RunEnd::kIterationLimit,
       0,
       -1,
       true,
       "sparsefactor: did not converge within 1 iteration and wrote no results"},
      {"limit, a file missing",
       RunEnd::kIterationLimit,
       999998,
       999800,
       false,
       "sparsefactor: did not converge within 999999 iterations, and the results in \"res\" are "
       "incomplete: see the errors above"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunSummary s = converged_run();
    s.end = c.end;
    s.last_itr = c.last_itr;
    s.last_snapshot_itr = c.last_snapshot_itr;
    s.results_complete = c.complete;
    const std::string text = format_run_summary(s);
    const std::string rest = format_run_summary(converged_run());
    EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line);
    // The remainder starts at the first line end and must equal that of the untouched baseline,
    // whatever the outcome in the first line.
    EXPECT_EQ(text.substr(text.find('\n')), rest.substr(rest.find('\n')));
  }
}

// The factor counts are still set in `s`, and the exact comparison shows that an error leaves them
// out. Iterations are counted from last_itr + 1: 41 gives 42, and -1, an error before the first
// iteration, gives 0.
TEST(RunSummary, ErrorGivesOneLineWithWhatRepeatsTheRun) {
  RunSummary s = converged_run();
  s.end = RunEnd::kError;
  s.last_itr = 41;
  s.wall_seconds = 2.5;
  EXPECT_EQ(format_run_summary(s),
            "sparsefactor: stopped by an error after 42 iterations, 2.5 s into the run (seed "
            "18446744073709551615)\n");
  s.last_itr = -1;
  EXPECT_EQ(format_run_summary(s),
            "sparsefactor: stopped by an error after 0 iterations, 2.5 s into the run (seed "
            "18446744073709551615)\n");
}

// Through the executable: a 4 x 3 matrix and 2 factors converge in a few
// hundred iterations.
class RunSummaryOfAFit : public testing::Test {
 protected:
  void SetUp() override {
    // Four lines of three fields: lines are samples and fields are genes, which the "fitted 4
    // samples by 3 genes" line confirms.
    write_file(dir.file("in.tsv"), "1\t2\t3\n4\t5\t7\n2\t1\t0.5\n-1\t3\t2\n");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  }
  ProgramRun fit() {
    return run_sparsefactor(
        {"--y", dir.file("in.tsv"), "--out", dir.file("out"), "--nf", "2", "--seed", "7"},
        {"OMP_NUM_THREADS=1"});
  }
  // GoogleTest builds a new fixture object for each test, so each has its own directory and a test
  // that spoils `out` cannot affect another.
  TempDir dir;
};

TEST_F(RunSummaryOfAFit, ClosesStandardErrorOfAConvergedRun) {
  const ProgramRun run = fit();
  ASSERT_EQ(run.exit_status, 0) << run.err;
  // The seed first, the summary last, nothing in between on a clean run.
  EXPECT_EQ(run.err.rfind("sparsefactor: seed 7\nsparsefactor: converged at iteration ", 0), 0u)
      << run.err;
  const std::string itr = read_file(dir.file("out/itr"));
  // The last character of the file `itr`, its line end, is dropped so that the number can be
  // matched inside the sentence. The summary and the file must name the same iteration.
  EXPECT_NE(run.err.find("converged at iteration " + itr.substr(0, itr.size() - 1) + ": "),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\nsparsefactor: seed 7 (repeat the run with --seed 7)\n"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\nsparsefactor: fitted 4 samples by 3 genes\n"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("\nsparsefactor: wall time "), std::string::npos) << run.err;
  EXPECT_EQ(run.err.back(), '\n');
}

TEST_F(RunSummaryOfAFit, SaysTheResultsAreIncompleteWhenAFileCannotBeWritten) {
  // A directory where a result file belongs cannot be replaced by the file.
  ASSERT_EQ(mkdir(dir.file("out/PSI").c_str(), 0755), 0);
  const ProgramRun run = fit();
  // The fit itself converges, as the ", but the results" wording below shows; the failed write
  // alone turns the exit status to 1.
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", but the results in \"" + dir.file("out") +
                         "\" are incomplete: see the errors above\n"),
            std::string::npos)
      << run.err;
  // The marker stands for a complete set of results, so it must be withheld when one file could
  // not be written.
  EXPECT_FALSE(file_exists(dir.file("out/final")));
}

}  // namespace
