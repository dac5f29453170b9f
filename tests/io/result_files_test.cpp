#include "io/result_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/small_state.h"
#include "support/temp_dir.h"

namespace {

std::set<std::string> directory_names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The values of a result file, line by line; read back with the standard
// stream conversion, independent of the writer.
std::vector<std::vector<double>> parse_lines(const std::string& text) {
  std::vector<std::vector<double>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> values;
    double value = 0.0;
    while (fields >> value) values.push_back(value);
    lines.push_back(values);
  }
  return lines;
}

std::vector<std::vector<double>> lines_of(const Eigen::MatrixXd& matrix) {
  std::vector<std::vector<double>> lines(static_cast<std::size_t>(matrix.rows()));
  for (Eigen::Index r = 0; r < matrix.rows(); ++r) {
    for (Eigen::Index c = 0; c < matrix.cols(); ++c) {
      lines[static_cast<std::size_t>(r)].push_back(matrix(r, c));
    }
  }
  return lines;
}

Eigen::MatrixXd scalar(double value) { return Eigen::MatrixXd::Constant(1, 1, value); }

// P = 5 variables, N = 4 samples, K = 3 factors, every value exact in binary
// and short enough to be written without rounding, and each member's
// entries distinct so that a wrong orientation shows.
ModelState make_filled_state() {
  ModelState state = make_small_state(Eigen::MatrixXd::Zero(5, 4), 3);
  for (int i = 0; i < 5; ++i) {
    for (int k = 0; k < 3; ++k) {
      state.LAM(i, k) = 10 * k + i;
      state.THETA(i, k) = 0.5 * (i + 1) + k;
      state.DELTA(i, k) = -0.25 * (i + 5 * k);
    }
    state.PSI(i) = 0.5 * (i + 1);
  }
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < 4; ++j) state.EX(k, j) = 10 * j + k;
    for (int l = 0; l < 3; ++l) state.EXX(k, l) = k + 0.125 * l;
  }
  state.Z << 0.25, 0.5, 1, 0.75, 0.5, 0;
  state.LOGV << -0.5, -1.5;
  state.PHI << 1, 2, 4;
  state.TAU << 0.5, 0.25, 8;
  state.ETA = 0.25;
  state.GAMMA = 0.8;
  return state;
}

TEST(WriteSnapshot, WritesEveryFileInItsOrientation) {
  TempDir dir;
  const ModelState state = make_filled_state();
  testing::internal::CaptureStdout();
  const bool complete = write_snapshot(dir.path(), 400, state);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 400\n");
  EXPECT_TRUE(complete);

  struct Expected {
    const char* name;
    Eigen::MatrixXd values;  // as the file lays them out
  };
  const Expected files[] = {
      {"itr", scalar(400)},
      {"LAM", state.LAM.transpose()},  // 3 lines of 5
      {"Z", state.Z},                  // 2 lines of 3
      {"LOGV", state.LOGV},
      {"EX", state.EX.transpose()},  // 4 lines of 3
      {"EXX", state.EXX},
      {"THETA", state.THETA.transpose()},
      {"DELTA", state.DELTA.transpose()},
      {"PHI", state.PHI},
      {"TAU", state.TAU},
      {"ETA", scalar(0.25)},
      {"GAMMA", scalar(0.8)},
      {"PSI", state.PSI},
  };
  for (const Expected& file : files) {
    SCOPED_TRACE(file.name);
    const std::string text = read_file(dir.file(file.name));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("\n\n"), std::string::npos);
    EXPECT_EQ(parse_lines(text), lines_of(file.values));
  }
  // Nothing but the thirteen files: no temporary is left behind.
  EXPECT_EQ(directory_names(dir.path()),
            std::set<std::string>(kSnapshotFiles.begin(), kSnapshotFiles.end()));
}

TEST(WriteSnapshot, WritesTheTextFormat) {
  TempDir dir;
  testing::internal::CaptureStdout();
  write_snapshot(dir.path(), 400, make_filled_state());
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_file(dir.file("itr")), "400\n");
  EXPECT_EQ(read_file(dir.file("LAM")), " 0  1  2  3  4\n10 11 12 13 14\n20 21 22 23 24\n");
  EXPECT_EQ(read_file(dir.file("Z")), "0.25 0.5   1\n0.75 0.5   0\n");
  EXPECT_EQ(read_file(dir.file("PHI")), "1\n2\n4\n");
  EXPECT_EQ(read_file(dir.file("PSI")), "0.5\n1\n1.5\n2\n2.5\n");
  EXPECT_EQ(read_file(dir.file("ETA")), "0.25\n");
  EXPECT_EQ(read_file(dir.file("GAMMA")), "0.8\n");
}

TEST(WriteSnapshot, WritesOnlyANewlineForMatricesWithoutEntries) {
  TempDir dir;
  // All factors gone: every per-factor matrix has no rows or no columns.
  const ModelState state = make_small_state(Eigen::MatrixXd::Zero(2, 3), 0);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_snapshot(dir.path(), 600, state));
  testing::internal::GetCapturedStdout();
  for (const char* name : {"LAM", "Z", "EX", "EXX", "THETA", "DELTA", "PHI", "TAU"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(dir.file(name)), "\n");
  }
  EXPECT_EQ(read_file(dir.file("PSI")), "1\n1\n");
}

TEST(WriteSnapshot, ReplacesLongerOldFilesWhole) {
  TempDir fresh;
  TempDir used;
  for (const std::string& name : kSnapshotFiles) {
    write_file(used.file(name), std::string(10000, 'x') + "\n");
  }
  const ModelState state = make_filled_state();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_snapshot(fresh.path(), 400, state));
  EXPECT_TRUE(write_snapshot(used.path(), 400, state));
  testing::internal::GetCapturedStdout();
  for (const std::string& name : kSnapshotFiles) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(used.file(name)), read_file(fresh.file(name)));
  }
}

// Directories that cannot hold files; the tests run as root, where
// permission bits stop nothing, so the paths themselves are made unusable.
TEST(WriteSnapshot, ReportsEveryFileThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("plain"), "a regular file\n");
  std::filesystem::create_directory(dir.file("removed"));
  std::filesystem::remove(dir.file("removed"));
  struct Case {
    std::string out_dir;
    int error;
  };
  const Case cases[] = {
      {dir.file("plain"), ENOTDIR},
      {dir.file("removed"), ENOENT},
  };
  const ModelState state = make_filled_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_dir);
    std::string expected;
    for (const std::string& name : kSnapshotFiles) {
      expected += "sparsefactor: cannot write " + c.out_dir + "/" + name + ": " +
                  std::strerror(c.error) + "\n";
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_snapshot(c.out_dir, 800, state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 800\n");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_final_marker(c.out_dir));
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "sparsefactor: cannot write " + c.out_dir + "/final: " + std::strerror(c.error) + "\n");
  }
  EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{"plain"});
}

TEST(WriteSnapshot, FailedRenameRemovesItsTemporaryAndTheRestIsWritten) {
  TempDir dir;
  // A non-empty directory where "PHI" belongs cannot be replaced by a file.
  std::filesystem::create_directory(dir.file("PHI"));
  write_file(dir.file("PHI") + "/kept", "kept\n");
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_snapshot(dir.path(), 400, make_filled_state()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sparsefactor: cannot write " + dir.file("PHI") + ": " + std::strerror(EISDIR) + "\n");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(directory_names(dir.path()),
            std::set<std::string>(kSnapshotFiles.begin(), kSnapshotFiles.end()));
  EXPECT_EQ(read_file(dir.file("PHI") + "/kept"), "kept\n");
  EXPECT_EQ(read_file(dir.file("TAU")), "0.5\n0.25\n8\n");
  EXPECT_EQ(read_file(dir.file("PSI")), "0.5\n1\n1.5\n2\n2.5\n");
}

// A snapshot whose "LAM" outgrows the file-size limit: the child process
// ignores SIGXFSZ so that the write fails with EFBIG instead of killing it.
// The old "LAM" must survive whole while the other files move on.
TEST(WriteSnapshot, FailedWriteLeavesThePreviousFileWhole) {
  TempDir dir;
  ModelState state = make_small_state(Eigen::MatrixXd::Zero(200, 4), 3);
  state.LAM.setConstant(0.5);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_snapshot(dir.path(), 400, state));
  testing::internal::GetCapturedStdout();
  const std::string old_lam = read_file(dir.file("LAM"));

  // About 6,000 bytes of loadings against a 4,096-byte limit; every other
  // file stays below 1,300 bytes.
  state.LAM.setConstant(-0.1234567);
  state.PHI.setConstant(2.0);
  const auto write_under_limit = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit;
    limit.rlim_cur = 4096;
    limit.rlim_max = 4096;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::exit(write_snapshot(dir.path(), 401, state) ? 1 : 0);
  };
  EXPECT_EXIT(write_under_limit(),
              testing::ExitedWithCode(0),
              "sparsefactor: cannot write .*/LAM: " + std::string(std::strerror(EFBIG)));

  EXPECT_EQ(read_file(dir.file("LAM")), old_lam);
  EXPECT_EQ(read_file(dir.file("itr")), "401\n");
  EXPECT_EQ(read_file(dir.file("PHI")), "2\n2\n2\n");
  EXPECT_EQ(directory_names(dir.path()),
            std::set<std::string>(kSnapshotFiles.begin(), kSnapshotFiles.end()));
}

TEST(WriteFinalMarker, WritesDone) {
  TempDir dir;
  write_file(dir.file("final"), "left by an earlier run, much longer than the marker\n");
  EXPECT_TRUE(write_final_marker(dir.path()));
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{"final"});
}

}  // namespace
