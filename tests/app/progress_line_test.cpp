/*
 * Checks the one-line progress display at three levels: the text built from a set of figures, the
 * bytes written to a stream, and the output of the whole executable. The stream tests pass the
 * enabled flag by hand and read the bytes back from memory, so escape sequences can be compared
 * exactly. The executable is run on one small matrix, once on a pseudo-terminal and once with
 * captured streams, to show that the line appears only in the first case.
 */
#include "app/progress_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The rows cover the changes of format: 85.24 keeps one decimal and 250.4 none, 0.25 it/s is
// inverted to 4.0 s/it, and a rate of zero or infinity gives "-". Times grow units the same way:
// 3725 s is 3600 + 2 * 60 + 5, hence "1 h 02 min 05 s".
TEST(ProgressLine, FormatsTheFiguresOfOneIteration) {
  const struct {
    ProgressFigures figures;
    const char* text;
  } cases[] = {
      {{551, 12, 3456, 85.24, 6.5},
       "sparsefactor: iteration 551, K 12, 3456 non-zero loadings, 85.2 it/s, 6.5 s"},
      {{0, 50, 3000000000LL, 250.4, 3725.0},
       "sparsefactor: iteration 0, K 50, 3000000000 non-zero loadings, 250 it/s, 1 h 02 min 05 s"},
      // Slower than one iteration a second reads better as seconds each.
      {{7, 50, 0, 0.25, 70.0},
       "sparsefactor: iteration 7, K 50, 0 non-zero loadings, 4.0 s/it, 1 min 10 s"},
      {{7, 50, 0, 0.0, 0.0}, "sparsefactor: iteration 7, K 50, 0 non-zero loadings, - it/s, 0.0 s"},
      {{7, 50, 0, std::numeric_limits<double>::infinity(), 0.0},
       "sparsefactor: iteration 7, K 50, 0 non-zero loadings, - it/s, 0.0 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_progress_line(c.figures), c.text);
  }
}

// What the line writes to its stream, without a terminal.
class ProgressLineOutput : public testing::Test {
 protected:
  void SetUp() override { stream = open_memstream(&buffer, &size); }
  void TearDown() override {
    // Closing comes first because the stream may still write to or move the buffer; the memory
    // then belongs to the caller and needs free().
    std::fclose(stream);
    std::free(buffer);
  }
  std::string written() {
    // open_memstream brings buffer and size up to date only on a flush or close. The text
    // accumulates, so each call returns everything since SetUp.
    std::fflush(stream);
    return std::string(buffer, size);
  }
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = nullptr;
};

TEST_F(ProgressLineOutput, DrawsInPlaceAndErasesOnlyWhatItDrew) {
  ProgressLine line(stream, true, ProgressLine::Clock::now());
  line.clear();
  EXPECT_EQ(written(), "");
  line.start_fit();
  line.update(0, 3, 10);
  const std::string drawn = written();
  EXPECT_EQ(drawn.rfind("\rsparsefactor: iteration 0, K 3, 10 non-zero loadings, ", 0), 0u)
      << drawn;
  EXPECT_EQ(drawn.substr(drawn.size() - 3), "\033[K");
  EXPECT_EQ(drawn.find('\n'), std::string::npos);
  line.clear();
  EXPECT_EQ(written(), drawn + "\r\033[K");
  line.clear();
  EXPECT_EQ(written(), drawn + "\r\033[K");
  // Erased for a snapshot, the line comes back at the next iteration.
  line.update(1, 3, 9);
  // Starting exactly at drawn.size() proves that one erase and then the new line follow the first
  // drawing, with nothing between them from the second clear().
  EXPECT_EQ(written().rfind("\r\033[K\rsparsefactor: iteration 1, K 3, 9 non-zero"), drawn.size());
}

TEST_F(ProgressLineOutput, WritesNothingWhenDisabled) {
  ProgressLine line(stream, false, ProgressLine::Clock::now());
  line.start_fit();
  line.update(0, 3, 10);
  line.clear();
  EXPECT_EQ(written(), "");
}

// The executable on a matrix that converges in a few hundred iterations.
class ProgressLineOfAFit : public testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.file("in.tsv"), "1\t2\t3\n4\t5\t7\n2\t1\t0.5\n-1\t3\t2\n");
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  }
  std::vector<std::string> args() const {
    return {"--y", dir.file("in.tsv"), "--out", dir.file("out"), "--nf", "2", "--seed", "7"};
  }
  TempDir dir;
};

// script(1) gives the program a pseudo-terminal for both output streams and
// copies what appears on it, so the test sees what a user would.
TEST_F(ProgressLineOfAFit, UpdatesInPlaceOnATerminalAndLeavesTheOtherLinesWhole) {
  std::string command = SPARSEFACTOR_EXE;
  // script hands the command to a shell, so the quotes keep a path with spaces in one argument.
  for (const std::string& arg : args()) command += " '" + arg + "'";
  // With -e script returns the program's own exit status, and -q keeps its start and end messages
  // off the screen text.
  const ProgramRun run =
      run_program("/usr/bin/script", {"-qec", command, "/dev/null"}, {"OMP_NUM_THREADS=1"});
  ASSERT_EQ(run.exit_status, 0) << run.out << run.err;
  const std::string& screen = run.out;
  EXPECT_TRUE(contains(screen, "\rsparsefactor: iteration 0, K 2, ")) << screen;
  // The line is erased before the snapshot's line and never left inside it.
  const std::string itr = read_file(dir.file("out/itr"));
  // The file's final newline is cut off before the comparison; the terminal turns the program's
  // "\n" into "\r\n".
  EXPECT_TRUE(contains(screen, "\r\033[KIteration " + itr.substr(0, itr.size() - 1) + "\r\n"))
      << screen;
  const std::size_t summary = screen.find("sparsefactor: converged at iteration ");
  ASSERT_NE(summary, std::string::npos) << screen;
  EXPECT_EQ(screen[summary - 1], '\n') << screen;
  EXPECT_TRUE(contains(screen.substr(summary), "\r\nsparsefactor: wall time ")) << screen;
  EXPECT_FALSE(contains(screen.substr(summary), "sparsefactor: iteration ")) << screen;
}

TEST_F(ProgressLineOfAFit, StaysOutOfStandardErrorThatIsNotATerminal) {
  const ProgramRun run = run_sparsefactor(args(), {"OMP_NUM_THREADS=1"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_FALSE(contains(run.err, "\r")) << run.err;
  EXPECT_FALSE(contains(run.err, "\033")) << run.err;
  EXPECT_FALSE(contains(run.err, "sparsefactor: iteration ")) << run.err;
  EXPECT_TRUE(contains(run.err, "sparsefactor: converged at iteration ")) << run.err;
}

}  // namespace
