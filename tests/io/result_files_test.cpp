#include "io/result_files.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A directory that cannot be opened is one message; one that goes away
// once the run holds it fails at its first file, and nothing is left over.
TEST(WriteSnapshot, ReportsADirectoryThatCannotBeWritten) {
  TempDir dir;
  write_file(dir.file("plain"), "a regular file\n");
  const ModelState state = make_filled_state();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_snapshot(dir.file("plain"), 800, state));
  EXPECT_FALSE(write_final_marker(dir.file("plain")));
  const std::string quoted = "\"" + dir.file("plain") + "\"";
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sparsefactor: --out directory " + quoted +
                " cannot be used: " + std::strerror(ENOTDIR) + "\nsparsefactor: --out directory " +
                quoted + " cannot be used: " + std::strerror(ENOTDIR) + "\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Iteration 800\n");

  std::filesystem::create_directory(dir.file("removed"));
  ResultDirectory removed = ResultDirectory::open_unlocked(dir.file("removed"));
  std::filesystem::remove(dir.file("removed"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_snapshot(removed, 800, state));
  EXPECT_FALSE(write_final_marker(removed));
  testing::internal::GetCapturedStdout();
  const std::string path = dir.file("removed");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sparsefactor: cannot write " + path + "/LAM: " + std::strerror(ENOENT) +
                "\nsparsefactor: the snapshot of iteration 800 is not written: the files in \"" +
                path + "\" are left as they were\nsparsefactor: cannot write " + path +
                "/final: " + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{"plain"});
}

// A rename that fails after "itr" has gone leaves a directory without it:
// it says that its files are not one snapshot.
TEST(WriteSnapshot, AFailedRenameLeavesTheDirectoryUnsealed) {
  TempDir dir;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_snapshot(dir.path(), 200, make_filled_state()));
  // A non-empty directory where "PHI" belongs cannot be replaced by a file.
  std::filesystem::remove(dir.file("PHI"));
  std::filesystem::create_directory(dir.file("PHI"));
  write_file(dir.file("PHI") + "/kept", "kept\n");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(write_snapshot(dir.path(), 400, make_filled_state()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "sparsefactor: cannot write " + dir.file("PHI") + ": " + std::strerror(EISDIR) +
                "\nsparsefactor: the snapshot of iteration 400 is written only in part: \"" +
                dir.path() + "\" holds no whole snapshot (no \"itr\") until the next one\n");
  testing::internal::GetCapturedStdout();
  std::set<std::string> expected(kSnapshotFiles.begin(), kSnapshotFiles.end());
  expected.erase("itr");
  EXPECT_EQ(directory_names(dir.path()), expected);
  EXPECT_EQ(read_file(dir.file("PHI") + "/kept"), "kept\n");
}

// A snapshot whose "LAM" outgrows the file-size limit: the child process
// ignores SIGXFSZ so that the write fails with EFBIG instead of killing it.
// The previous snapshot must survive whole, every file of it.
TEST(WriteSnapshot, AFailedWriteLeavesThePreviousSnapshotWhole) {
  TempDir dir;
  ModelState state = make_small_state(Eigen::MatrixXd::Zero(200, 4), 3);
  state.LAM.setConstant(0.5);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(write_snapshot(dir.path(), 400, state));
  testing::internal::GetCapturedStdout();
  std::vector<std::string> previous;
  for (const std::string& name : kSnapshotFiles) previous.push_back(read_file(dir.file(name)));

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
              "sparsefactor: cannot write .*/LAM: " + std::string(std::strerror(EFBIG)) +
                  "\nsparsefactor: the snapshot of iteration 401 is not written: the files in "
                  ".* are left as they were\n");

  for (std::size_t f = 0; f < kSnapshotFiles.size(); ++f) {
    SCOPED_TRACE(kSnapshotFiles[f]);
    EXPECT_EQ(read_file(dir.file(kSnapshotFiles[f])), previous[f]);
  }
  EXPECT_EQ(directory_names(dir.path()),
            std::set<std::string>(kSnapshotFiles.begin(), kSnapshotFiles.end()));
}

// The first snapshot of a run takes the directory over from an earlier
// run: its marker goes, and its record is replaced by this run's, or
// removed where this run has none. Later snapshots leave the record alone.
TEST(WriteSnapshot, TheFirstSnapshotOfARunReplacesAnEarlierRunsMarkerAndRecord) {
  for (const bool with_record : {true, false}) {
    SCOPED_TRACE(with_record ? "with a record" : "without a record");
    TempDir dir;
    write_file(dir.file("final"), "done\n");
    write_file(dir.file("command.txt"), "earlier run\n");
    ResultDirectory out = open_result_directory(dir.path());
    if (with_record) {
      const int fd = out.create_temporary("command.txt");
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "this run\n", 9), 9);
      close(fd);
      out.set_record(ResultDirectory::Record::kPending);
    }
    testing::internal::CaptureStdout();
    EXPECT_TRUE(write_snapshot(out, 400, make_filled_state()));
    EXPECT_FALSE(file_exists(dir.file("final")));
    EXPECT_EQ(file_exists(dir.file("command.txt")), with_record);
    if (with_record) {
      EXPECT_EQ(read_file(dir.file("command.txt")), "this run\n");
    }
    write_file(dir.file("command.txt"), "this run\n");
    EXPECT_TRUE(write_snapshot(out, 600, make_filled_state()));
    EXPECT_TRUE(write_final_marker(out));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(read_file(dir.file("command.txt")), "this run\n");
    EXPECT_EQ(read_file(dir.file("itr")), "600\n");
    EXPECT_EQ(read_file(dir.file("final")), "done\n");
  }
}

// Links planted at every name a snapshot writes, its temporaries included,
// pointing out of the directory: the targets stay as they were, and every
// name ends up a file of the run's own.
TEST(WriteSnapshot, NeverWritesThroughALink) {
  TempDir dir;
  TempDir elsewhere;
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0777), 0);
  std::vector<std::string> names = kSnapshotFiles;
  names.push_back("final");
  for (const std::string& name : names) {
    for (const std::string& planted : {name, name + ".tmp"}) {
      write_file(elsewhere.file(planted), "precious\n");
      std::filesystem::create_symlink(elsewhere.file(planted), dir.file("out/" + planted));
    }
  }
  ResultDirectory out = open_result_directory(dir.file("out"));
  testing::internal::CaptureStdout();
  EXPECT_TRUE(write_snapshot(out, 400, make_filled_state()));
  EXPECT_TRUE(write_final_marker(out));
  testing::internal::GetCapturedStdout();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(elsewhere.file(name)), "precious\n");
    EXPECT_EQ(read_file(elsewhere.file(name + ".tmp")), "precious\n");
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(dir.file("out/" + name))));
    EXPECT_FALSE(file_exists(dir.file("out/" + name + ".tmp")));
  }
}

TEST(WriteFinalMarker, WritesDone) {
  TempDir dir;
  write_file(dir.file("final"), "left by an earlier run, much longer than the marker\n");
  EXPECT_TRUE(write_final_marker(dir.path()));
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  EXPECT_EQ(directory_names(dir.path()), std::set<std::string>{"final"});
}

}  // namespace
