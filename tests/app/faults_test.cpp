// Faults a long run meets on a shared machine, through the built executable:
// an unusable or vanishing output directory, a write cut short, a kill in the
// middle of a snapshot, malformed input and exhausted memory. Each must end
// in a clear message and a known exit status, never a crash, and must leave
// every result file either whole or absent.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef SPARSEFACTOR_MPI
#include "app/fit_matrix.h"
#endif
#include "support/lock_holder.h"
#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const std::vector<std::string> kOneThread = {"OMP_NUM_THREADS=1"};

// A fit of about 1,600 iterations (about 1 s on one thread), so it writes
// periodic snapshots at 400, 600 and on before it converges: from random
// loadings, which take longer than the data's own start.
constexpr int kLongP = 400;
constexpr int kLongN = 100;
constexpr int kLongFactors = 20;
const std::string& long_fit_matrix() {
  static const std::string matrix = make_planted_matrix(kLongP, kLongN, 3, 0.2, 1).text;
  return matrix;
}

// The executable started in the background, with its output streams in files.
class BackgroundRun {
 public:
  explicit BackgroundRun(const std::vector<std::string>& args,
                         const std::string& program = SPARSEFACTOR_EXE)
      : pid_(start_program(
            program, args, kOneThread, capture_.file("stdout"), capture_.file("stderr"))) {}
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;
  ~BackgroundRun() {
    if (running()) kill(SIGKILL);
    if (pid_ > 0 && !done_) wait();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  bool running() {
    if (pid_ <= 0 || done_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) finish(status);
    return !done_;
  }

  void kill(int signal) { ::kill(pid_, signal); }

  // Polls `condition` until it holds (true) or the process has ended or the
  // time is up (false).
  bool wait_until(const std::function<bool()>& condition,
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      if (!running()) return condition();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
  }

  ProgramRun wait() {
    if (!done_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      finish(status);
    }
    ProgramRun run;
    run.exit_status = exit_status_;
    run.out = read_file(capture_.file("stdout"));
    run.err = read_file(capture_.file("stderr"));
    return run;
  }

  std::string out() const { return read_file(capture_.file("stdout")); }

 private:
  void finish(int status) {
    done_ = true;
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  TempDir capture_;
  pid_t pid_ = -1;
  bool done_ = false;
  int exit_status_ = -1;
};

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  std::string piece;
  std::istringstream in(text);
  while (std::getline(in, piece, separator)) pieces.push_back(piece);
  return pieces;
}

// The values of one line of a result file: entries separated by blanks, with
// padding blanks in front; each must read as a number in full.
bool read_values(const std::string& line, int* count) {
  std::istringstream in(line);
  std::string token;
  *count = 0;
  while (in >> token) {
    char* end = nullptr;
    std::strtod(token.c_str(), &end);
    if (*end != '\0') return false;
    ++*count;
  }
  return true;
}

// Empty when `content` is a whole result file `name` of a fit of N samples,
// P variables and at most nf factors; otherwise what is wrong with it. The
// number of factors K is whatever the file shows, as files of different
// snapshots may sit side by side, but each file must agree with itself.
// The table's header, then at most nf lines of seven tab-separated fields.
std::string factor_table_problem(const std::string& content, int nf) {
  const std::vector<std::string> lines = split(content.substr(0, content.size() - 1), '\n');
  if (lines[0] != "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches\ttop_genes")
    return "has no header";
  if (static_cast<int>(lines.size()) > nf + 1) return "has more lines than factors";
  for (std::size_t k = 1; k < lines.size(); ++k) {
    if (std::count(lines[k].begin(), lines[k].end(), '\t') != 6) {
      return "has a line without seven fields: " + lines[k];
    }
  }
  return "";
}

// A header of `corner` and the factors' names, then `lines` lines of a name
// and one number per factor, every one of them in full.
std::string named_table_problem(const std::string& content, const char* corner, int lines, int nf) {
  const std::vector<std::string> rows = split(content.substr(0, content.size() - 1), '\n');
  const std::vector<std::string> header = split(rows[0], '\t');
  const int K = static_cast<int>(header.size()) - 1;
  if (header[0] != corner || K > nf) return "has a wrong header: " + rows[0];
  for (int k = 1; k <= K; ++k) {
    if (header[static_cast<std::size_t>(k)] != "factor" + std::to_string(k))
      return "misnumbers the factors";
  }
  if (static_cast<int>(rows.size()) != lines + 1) return "has the wrong number of lines";
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const std::vector<std::string> fields = split(rows[r], '\t');
    if (static_cast<int>(fields.size()) != K + 1) return "has a line of the wrong length";
    for (std::size_t k = 1; k < fields.size(); ++k) {
      std::size_t used = 0;
      std::stod(fields[k], &used);
      if (used != fields[k].size()) return "holds a value that is not a number: " + fields[k];
    }
  }
  return "";
}

std::string result_file_problem(
    const std::string& name, const std::string& content, int N, int P, int nf) {
  if (content.empty() || content.back() != '\n') return "does not end with a newline";
  if (name == "factors.tsv") return factor_table_problem(content, nf);
  if (name == "loadings.tsv") return named_table_problem(content, "gene", P, nf);
  if (name == "scores.tsv") return named_table_problem(content, "sample", N, nf);
  std::vector<std::vector<int>> rows;  // per line: its number of values
  const std::string body = content.substr(0, content.size() - 1);
  if (!body.empty()) {
    for (const std::string& line : split(body, '\n')) {
      int count = 0;
      if (!read_values(line, &count)) return "holds a line that is not numbers: " + line;
      rows.push_back({count});
    }
    if (body.back() == '\n') return "ends with an empty line";
  }
  const int lines = static_cast<int>(rows.size());
  const auto all_lines_have = [&](int fields) {
    for (const std::vector<int>& row : rows) {
      if (row[0] != fields) return false;
    }
    return true;
  };
  const int first = lines > 0 ? rows[0][0] : 0;
  bool shape_ok = false;
  if (name == "itr" || name == "ETA" || name == "GAMMA") {
    shape_ok = lines == 1 && first == 1;
  } else if (name == "LOGV") {
    shape_ok = lines == 2 && all_lines_have(1);
  } else if (name == "PSI") {
    shape_ok = lines == P && all_lines_have(1);
  } else if (name == "LAM" || name == "THETA" || name == "DELTA") {
    shape_ok = lines <= nf && all_lines_have(P);
  } else if (name == "PHI" || name == "TAU") {
    shape_ok = lines <= nf && all_lines_have(1);
  } else if (name == "EXX") {
    shape_ok = lines <= nf && all_lines_have(lines);
  } else if (name == "Z") {
    // K = 0 leaves no entry at all.
    shape_ok = lines == 0 || (lines == 2 && first <= nf && all_lines_have(first));
  } else if (name == "EX") {
    shape_ok = lines == 0 || (lines == N && first <= nf && all_lines_have(first));
  }
  if (!shape_ok) {
    return "has the wrong shape: " + std::to_string(lines) + " lines, the first of " +
           std::to_string(first) + " values";
  }
  return "";
}

// Every problem with the files left in `out`: a result file that is not
// whole, or a file that no run writes. "<name>.tmp" is the one kind of
// leftover allowed, a file being written when the run ended.
std::vector<std::string> directory_problems(const std::string& out, int N, int P, int nf) {
  std::vector<std::string> problems;
  for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
    const std::string file = entry.path().filename().string();
    bool known = file == "command.txt" || file == "command.txt.tmp" || file == "final" ||
                 file == "final.tmp" || file == ".sparsefactor.lock";
    for (const std::string& name : kSnapshotFiles) {
      known = known || file == name || file == name + ".tmp";
      if (file == name) {
        const std::string problem =
            result_file_problem(name, read_file(entry.path().string()), N, P, nf);
        if (!problem.empty()) problems.push_back(file + " " + problem);
      }
    }
    if (!known) problems.push_back("unexpected file " + file);
  }
  return problems;
}

bool has_temporary(const std::string& out) {
  std::error_code ignored;
  for (const fs::directory_entry& entry : fs::directory_iterator(out, ignored)) {
    const std::string file = entry.path().filename().string();
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0) return true;
  }
  return false;
}

std::vector<std::string> long_fit_args(const std::string& in, const std::string& out) {
  return {"--y",
          in,
          "--out",
          out,
          "--nf",
          std::to_string(kLongFactors),
          "--seed",
          "3",
          "--start",
          "random",
          "--restarts",
          "1"};
}

// --- The output directory at start-up ----------------------------------------------------------

// A missing directory and a regular file given as --out are refused in
// main_test; so is a path that runs through a regular file.
TEST(Faults, RefusesAnOutputDirectoryBelowARegularFile) {
  TempDir dir;
  write_file(dir.file("in.tsv"), "1\t2\n3\t5\n");
  const ProgramRun run = run_sparsefactor(
      {"--y", dir.file("in.tsv"), "--out", dir.file("in.tsv") + "/out"}, kOneThread);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(contains(run.err, "/in.tsv/out\" cannot be used: Not a directory")) << run.err;
  EXPECT_EQ(read_file(dir.file("in.tsv")), "1\t2\n3\t5\n");
}

// Permission bits stop every user but root.
TEST(Faults, RefusesAnOutputDirectoryWithoutWritePermission) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a directory whatever its mode";
  TempDir dir;
  write_file(dir.file("in.tsv"), "1\t2\n3\t5\n");
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0555), 0);
  const ProgramRun run =
      run_sparsefactor({"--y", dir.file("in.tsv"), "--out", dir.file("out")}, kOneThread);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(contains(run.err, "/out\" is not writable: Permission denied")) << run.err;
  EXPECT_TRUE(fs::is_empty(dir.file("out")));
}

// A read-only file system stops root too. The directory is bind-mounted
// read-only in a private mount namespace, which needs root (or the mount
// capability); elsewhere the test is skipped.
TEST(Faults, RefusesAnOutputDirectoryOnAReadOnlyMount) {
  TempDir dir;
  write_file(dir.file("in.tsv"), "1\t2\n3\t5\n");
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  const std::string out = dir.file("out");
  const ProgramRun probe = run_program(
      "/bin/sh",
      {"-c",
       "unshare --mount sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" "
       "\"$0\" && ! touch \"$0\"/probe' \"$0\" 2>/dev/null",
       out});
  if (probe.exit_status != 0) GTEST_SKIP() << "no private read-only bind mount here";
  const ProgramRun run =
      run_program("/bin/sh",
                  {"-c",
                   "exec unshare --mount sh -c 'mount --bind \"$1\" \"$1\" && "
                   "mount -o remount,bind,ro \"$1\" \"$1\" && exec \"$0\" --y \"$2\" --out \"$1\"' "
                   "\"$0\" \"$1\" \"$2\"",
                   SPARSEFACTOR_EXE,
                   out,
                   dir.file("in.tsv")},
                  kOneThread);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(contains(run.err, "/out\" is not writable: Read-only file system")) << run.err;
  EXPECT_TRUE(fs::is_empty(out));
}

// A shared results directory that another user can write into, with links
// planted at every name a run writes, pointing at files elsewhere. The
// files pointed at must stay as they were: the run replaces the links with
// files of its own, and stops, naming it, at a lock file it cannot trust.
TEST(Faults, LinksPlantedInTheOutputDirectoryAreNeverWrittenThrough) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string out = dir.file("shared");
  const std::string elsewhere = dir.file("elsewhere");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
  // As root, the directory and the links belong to another user.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
  }
  const auto plant = [&](const std::string& name) {
    write_file(elsewhere + "/" + name, "precious\n");
    fs::create_symlink(elsewhere + "/" + name, out + "/" + name);
    if (root) {
      ASSERT_EQ(lchown((out + "/" + name).c_str(), 65534, 65534), 0);
    }
  };
  std::vector<std::string> names = kSnapshotFiles;
  names.insert(names.end(), {"final", "command.txt"});
  for (const std::string& name : names) {
    plant(name);
    plant(name + ".tmp");
  }
  const ProgramRun run = run_sparsefactor(long_fit_args(dir.file("in.tsv"), out), kOneThread);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(read_file(elsewhere + "/" + name), "precious\n");
    EXPECT_EQ(read_file(elsewhere + "/" + name + ".tmp"), "precious\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out + "/" + name)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/" + name + ".tmp")));
  }
  EXPECT_TRUE(directory_problems(out, kLongN, kLongP, kLongFactors).empty());

  // The lock file is kept across runs, so it is refused, not replaced.
  const struct {
    const char* name;
    bool hard;
    const char* err;
  } locks[] = {
      {"symbolic link", false, "/.sparsefactor.lock\" is a symbolic link; remove it"},
      {"hard link", true, "/.sparsefactor.lock\" is not a plain file of its own"},
  };
  for (const auto& lock : locks) {
    SCOPED_TRACE(lock.name);
    const std::string path = out + "/.sparsefactor.lock";
    fs::remove(path);
    write_file(elsewhere + "/lock", "precious\n");
    if (lock.hard) {
      fs::create_hard_link(elsewhere + "/lock", path);
    } else {
      fs::create_symlink(elsewhere + "/lock", path);
    }
    const ProgramRun refused = run_sparsefactor(long_fit_args(dir.file("in.tsv"), out), kOneThread);
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_TRUE(contains(refused.err, lock.err)) << refused.err;
    EXPECT_EQ(read_file(elsewhere + "/lock"), "precious\n");
    EXPECT_FALSE(file_exists(out + "/command.txt.tmp"));
  }
}

// --- Output lost while the fit runs ------------------------------------------------------------

// Once the first periodic snapshot is on disk the directory goes away. The
// run writes into the directory it opened at the start, never into what
// later stands at its path; the fit must carry on to its end, report each
// snapshot it then fails to write, vouch for nothing with "final" and end
// with status 1.
TEST(Faults, FitGoesOnAndFailsWhenTheOutputDirectoryGoesAway) {
  const struct {
    const char* name;
    bool replace_by_file;
    const char* reason;
  } cases[] = {
      {"removed", false, "No such file or directory"},
      {"replaced by a file", true, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.tsv"), long_fit_matrix());
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    BackgroundRun fit({"--y",
                       dir.file("in.tsv"),
                       "--out",
                       out,
                       "--nf",
                       std::to_string(kLongFactors),
                       "--seed",
                       "3",
                       "--restarts",
                       "1"});
    ASSERT_TRUE(fit.started());
    // "itr" is the last file of a snapshot.
    ASSERT_TRUE(fit.wait_until([&] { return file_exists(out + "/itr"); }));
    ASSERT_TRUE(fit.running()) << "the fit ended at its first snapshot: make it longer";
    // The fit may create or rename a file while the directory goes, which
    // makes remove_all fail; it is tried again until the directory is gone.
    for (int attempt = 0;; ++attempt) {
      std::error_code error;
      fs::remove_all(out, error);
      if (!error) break;
      ASSERT_LT(attempt, 100) << error.message();
    }
    if (c.replace_by_file) write_file(out, "not a directory\n");
    const ProgramRun run = fit.wait();

    EXPECT_EQ(run.exit_status, 1) << run.err;
    const std::vector<std::string> iterations = split(run.out, '\n');
    ASSERT_GE(iterations.size(), 2u) << run.out;
    EXPECT_EQ(iterations[0], "Iteration 400");
    EXPECT_TRUE(contains(run.err, "cannot write " + out + "/LAM: " + c.reason)) << run.err;
    EXPECT_TRUE(
        contains(run.err, "is not written: the files in \"" + out + "\" are left as they were"))
        << run.err;
    EXPECT_TRUE(contains(run.err, "are incomplete")) << run.err;
    if (c.replace_by_file) {
      EXPECT_EQ(read_file(out), "not a directory\n");
    } else {
      EXPECT_FALSE(file_exists(out));
    }
  }
}

// A file-size limit stands in for a full disk: the first large file fails
// part-way and is reported, and the snapshot is given up whole: the files of
// an earlier run stay as they were, and no temporary stays.
TEST(Faults, WritesCutShortKeepTheEarlierFileAndAreReported) {
  constexpr int kP = 10000;
  constexpr int kN = 20;
  TempDir dir;
  write_file(dir.file("in.tsv"), make_planted_matrix(kP, kN, 2, 0.5, 2).text);
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  write_file(out + "/LAM", "earlier run\n");
  // 16 blocks are 8 or 16 kB by the shell's block size: every file of P or
  // more lines or values (each at least two characters) is larger, and the
  // error messages fit.
  const ProgramRun run = run_program("/bin/sh",
                                     {"-c",
                                      "ulimit -f 16 && exec \"$0\" \"$@\"",
                                      SPARSEFACTOR_EXE,
                                      "--y",
                                      dir.file("in.tsv"),
                                      "--out",
                                      out,
                                      "--nf",
                                      "5",
                                      "--seed",
                                      "4"},
                                     kOneThread);
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "cannot write " + out + "/LAM: File too large")) << run.err;
  EXPECT_TRUE(
      contains(run.err, "is not written: the files in \"" + out + "\" are left as they were"))
      << run.err;
  EXPECT_TRUE(contains(run.err, "are incomplete")) << run.err;
  EXPECT_EQ(list_directory(out), (std::vector<std::string>{".sparsefactor.lock", "LAM"}));
  EXPECT_EQ(read_file(out + "/LAM"), "earlier run\n");
}

// The split build has no fit in memory (fit_matrix runs on one process),
// and runs only the split fit's own tests.
#ifndef SPARSEFACTOR_MPI
// Every snapshot the long fit writes, as its files' contents by iteration,
// from the same fit run in this process through the library (the same
// matrix, seed and options give the same bits). The last one is converged.
using Snapshot = std::map<std::string, std::string>;
const std::map<int, Snapshot>& long_fit_snapshots() {
  static const std::map<int, Snapshot> snapshots = [] {
    Eigen::MatrixXd Y(kLongP, kLongN);
    const std::vector<std::string> lines = split(long_fit_matrix(), '\n');
    for (int j = 0; j < kLongN; ++j) {
      const std::vector<std::string> fields = split(lines[static_cast<std::size_t>(j)], '\t');
      for (int i = 0; i < kLongP; ++i) {
        Y(i, j) = std::strtod(fields[static_cast<std::size_t>(i)].c_str(), nullptr);
      }
    }
    TempDir out;
    std::map<int, Snapshot> taken;
    const auto take = [&] {
      if (!file_exists(out.file("itr"))) return;
      Snapshot& snapshot = taken[std::stoi(read_file(out.file("itr")))];
      if (!snapshot.empty()) return;
      for (const std::string& name : kSnapshotFiles) snapshot[name] = read_file(out.file(name));
    };
    FitMatrixOptions options;
    options.nf = kLongFactors;
    options.seed = 3;
    options.start = StartValues::kRandom;
    options.restarts = 1;
    options.threads = 1;
    options.out = out.path();
    // Called after every iteration: the snapshot of the one before is on disk.
    options.on_iteration = [&](int, int, long long) { take(); };
    testing::internal::CaptureStdout();
    fit_matrix(Y, options);
    testing::internal::GetCapturedStdout();
    take();
    return taken;
  }();
  return snapshots;
}

// Empty when `out`, left by a killed run of the long fit, holds one whole
// snapshot of that fit beside the run's record, or says that it holds none
// (no "itr"); otherwise what is mixed.
std::vector<std::string> mixture_problems(const std::string& out, const std::string& record) {
  std::vector<std::string> problems;
  if (!file_exists(out + "/itr")) return problems;
  const std::map<int, Snapshot>& snapshots = long_fit_snapshots();
  const int itr = std::stoi(read_file(out + "/itr"));
  const auto found = snapshots.find(itr);
  if (found == snapshots.end())
    return {"itr " + std::to_string(itr) + " is no snapshot of the fit"};
  for (const std::string& name : kSnapshotFiles) {
    if (read_file(out + "/" + name) != found->second.at(name)) {
      problems.push_back(name + " is not of iteration " + std::to_string(itr));
    }
  }
  if (read_file(out + "/command.txt") != record) problems.push_back("command.txt is not the run's");
  if (file_exists(out + "/final") && itr != snapshots.rbegin()->first) {
    problems.push_back("final stands beside the unconverged snapshot " + std::to_string(itr));
  }
  return problems;
}

std::string record_of(const std::vector<std::string>& args) {
  std::string record = std::string(SPARSEFACTOR_EXE) + " ";
  for (const std::string& arg : args) record += arg + " ";
  return record + "\n\nY_TMP has dimension of " + std::to_string(kLongN) + " by " +
         std::to_string(kLongP) + "\n\n";
}

// Killed again and again: a third of the time at any moment of the run,
// from the reading on, and otherwise while one of its first four snapshots
// is being written. Whatever is left is whole, and a directory that holds an
// "itr" holds the snapshot of that iteration, every file of it, beside the
// killed run's record. A run started again in the same directory then
// clears the temporaries and ends clean.
TEST(Faults, KilledRunsLeaveOneWholeSnapshotOrSayTheyHoldNone) {
  constexpr int kTrials = 15;
  std::mt19937 random(6);
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::vector<std::string> args_tail = {
      "--nf", std::to_string(kLongFactors), "--seed", "3", "--start", "random", "--restarts", "1"};
  ASSERT_GE(long_fit_snapshots().size(), 5u);
  std::string out;
  std::vector<std::string> args;
  int killed_in_snapshot = 0;
  int sealed = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    out = dir.file("out" + std::to_string(trial));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    args = {"--y", dir.file("in.tsv"), "--out", out};
    args.insert(args.end(), args_tail.begin(), args_tail.end());
    BackgroundRun fit(args);
    ASSERT_TRUE(fit.started());
    std::string moment;
    if (trial % 3 == 0) {
      const int after = std::uniform_int_distribution<int>(20, 1200)(random);
      std::this_thread::sleep_for(std::chrono::milliseconds(after));
      moment = std::to_string(after) + " ms after the start";
    } else {
      const int earlier = trial % 4;  // snapshots to let pass first
      const int after = std::uniform_int_distribution<int>(0, 3000)(random);
      if (earlier > 0) {
        // At least that snapshot sealed: on a busy machine this thread may
        // not look again before the next one has begun.
        const int seal = 200 + 200 * earlier;
        ASSERT_TRUE(fit.wait_until([&] {
          const std::string itr = read_file(out + "/itr");
          return !itr.empty() && std::stoi(itr) >= seal;
        }));
      }
      // "LAM" is the first file of a snapshot.
      ASSERT_TRUE(fit.wait_until([&] { return file_exists(out + "/LAM.tmp"); }));
      std::this_thread::sleep_for(std::chrono::microseconds(after));
      moment = std::to_string(after) + " us into snapshot " + std::to_string(earlier + 1);
    }
    SCOPED_TRACE("trial " + std::to_string(trial) + ", killed " + moment);
    const bool was_running = fit.running();
    fit.kill(SIGKILL);
    const ProgramRun run = fit.wait();
    if (was_running) {
      EXPECT_EQ(run.exit_status, 128 + SIGKILL);
    }
    killed_in_snapshot += has_temporary(out) ? 1 : 0;
    sealed += file_exists(out + "/itr") ? 1 : 0;
    for (const std::string& problem : directory_problems(out, kLongN, kLongP, kLongFactors)) {
      ADD_FAILURE() << problem;
    }
    for (const std::string& problem : mixture_problems(out, record_of(args))) {
      ADD_FAILURE() << problem;
    }
  }
  // Not requirements on the program, but without them this test shows little.
  EXPECT_GT(killed_in_snapshot, 0);
  EXPECT_GT(sealed, 0);

  const ProgramRun rerun = run_sparsefactor(args, kOneThread);
  EXPECT_EQ(rerun.exit_status, 0) << rerun.err;
  EXPECT_FALSE(has_temporary(out));
  EXPECT_EQ(read_file(out + "/final"), "done\n");
  EXPECT_TRUE(directory_problems(out, kLongN, kLongP, kLongFactors).empty());
  EXPECT_TRUE(mixture_problems(out, record_of(args)).empty());
  EXPECT_EQ(read_file(out + "/itr"), std::to_string(long_fit_snapshots().rbegin()->first) + "\n");
}
#endif  // SPARSEFACTOR_MPI

// --- Malformed and hostile input --------------------------------------------------------------

// Every file below `dir` outside `out`, with its content (or its kind), to
// show that a run changed nothing there.
std::map<std::string, std::string> files_outside(const std::string& dir, const std::string& out) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    const std::string path = entry.path().string();
    if (path == out || path.rfind(out + "/", 0) == 0) continue;
    files[path] = entry.is_regular_file() ? read_file(path)
                  : entry.is_fifo()       ? "(fifo)"
                                          : "(other)";
  }
  return files;
}

std::string gzip_bytes(const std::string& text) {
  TempDir dir;
  gzFile gz = gzopen(dir.file("m.gz").c_str(), "wb");
  gzwrite(gz, text.data(), static_cast<unsigned>(text.size()));
  gzclose(gz);
  return read_file(dir.file("m.gz"));
}

// What main_test already covers (an empty file, a long line, "NaN", a
// variable of zeros, a missing file, a directory) is left out. "{in}" and
// "{dir}" in the words and messages stand for the input and the temporary
// directory.
TEST(Faults, MalformedInputEndsCleanlyWithItsOwnMessage) {
  std::string binary;
  for (int c = 0; c < 256; ++c) binary += static_cast<char>(c);
  const std::string good = "1\t2\t3\n4\t5\t7\n2\t1\t0.5\n-1\t3\t2\n";
  const std::vector<std::string> csv_table = {
      "--sep", "comma", "--genes-in-lines", "--header", "--row-names"};
  const std::vector<std::string> gene_names = {"--gene-names", "{dir}/names.txt"};
  const struct {
    const char* name;
    std::string matrix;
    int status;
    std::string err;  // part of standard error
    bool fitted;      // a converged fit left "final"
    std::vector<std::string> args = {};
    std::string names = "";        // {dir}/names.txt
    std::string scores_part = "";  // part of scores.tsv
    std::string input = "{in}";    // the --y word
  } cases[] = {
      {"short line",
       "1\t2\t3\n4\t5\n2\t1\t0.5\n-1\t3\t2\n",
       0,
       "warning: \"{in}\": 1 line has fewer fields than the first; 1 missing field reads as 0.0 "
       "(first: line 2, field 3)",
       true},
      {"infinity",
       "1\t2\t3\n4\t5\t-Infinity\n",
       1,
       "\"{in}\" line 2, field 3: \"-Infinity\" reads as infinity; every value must be finite",
       false},
      {"infinity in upper case",
       "INF\t2\t3\n4\t5\t6\n",
       1,
       "\"{in}\" line 1, field 1: \"INF\" reads as infinity",
       false},
      {"a word that begins as infinity",
       "1\t2\t3\ninfo\t5\t6\n",
       1,
       "\"{in}\" line 2, field 1: \"info\" reads as infinity (from its start \"inf\")",
       false},
      // A line without a number is not a sample of zeros.
      {"header of names",
       "geneA\tgeneB\tgeneC\n1\t2\t3\n4\t5\t7\n2\t1\t0.5\n-1\t3\t2\n",
       1,
       "\"{in}\" line 1 holds no numbers (first: \"geneA\"): is it a header line? use --header, "
       "or remove it",
       false},
      // Real gene names can begin with a spelling of not-a-number, which
      // makes them no number: the line is a header.
      {"header with a name read as not-a-number",
       "Sox2\tNanog\tPou5f1\n1\t2\t3\n4\t5\t7\n",
       1,
       "\"{in}\" line 1 holds no numbers (first: \"Sox2\"): is it a header line? use --header",
       false},
      {"only blank lines",
       "\n\n\n",
       1,
       "\"{in}\" line 1 is empty: it must hold a field for every variable",
       false},
      // The carriage return ends the last field like white space: no warning.
      {"CRLF line ends", "1\t2\t3\r\n4\t5\t7\r\n2\t1\t0.5\r\n-1\t3\t2\r\n", 0, "", true},
      // Bytes 0 to 255: line 1 is bytes 0 to 9 (the tab), so one field of
      // control characters; line 2 (bytes 11 to 255) has no tab or newline,
      // and after the white space 11 to 13 begins with byte 14. Neither
      // field is a number, so the line holds none.
      {"binary", binary, 1, "\"{in}\" line 1 holds no numbers", false},
      // write.csv quotes names, and a quoted comma is part of the name: the
      // samples keep their names.
      {"quoted commas in names",
       "\"\",\"s,1\",\"s2\",\"s3\",\"s4\"\n\"HLA-A, class I\",1,4,2,-1\n\"g2\",2,5,1,3\n"
       "\"g3\",3,7,0.5,2\n",
       0,
       "",
       true,
       csv_table,
       "",
       "\ns,1\t"},
      {"unclosed quote",
       "\"\",\"s1\",\"s2\"\n\"g1,1,2\n\"g2\",3,4\n",
       1,
       "\"{in}\" line 2, field 1: the double quote that opens the field is not closed on its line",
       false,
       csv_table},
      {"tab in a name of a name file",
       good,
       1,
       "\"{dir}/names.txt\" line 2: the name \"g\\t2\" holds a tab",
       false,
       gene_names,
       "g1\ng\t2\ng3\n"},
      {"byte order mark", "\xef\xbb\xbf" + good, 0, "", true},
      {"old Mac line ends",
       "1\t2\t3\r4\t5\t7\r2\t1\t0.5\r",
       1,
       "\"{in}\" line 1 holds a carriage return that does not end it",
       false},
      {"xz archive",
       std::string("\xfd"
                   "7zXZ\0\0\x04\xe6\xd6\xb4",
                   12),
       1,
       "is a xz archive",
       false},
      {"joined gzip members",
       gzip_bytes("1\t2\t3\n4\t5\t7\n") + gzip_bytes("2\t1\t0.5\n-1\t3\t2\n"),
       0,
       "",
       true},
      {"gzip and garbage",
       gzip_bytes(good) + "more\n",
       1,
       "the gzip archive \"{in}\" has data after its last member, from byte ",
       false},
      {"a square that overflows",
       "1\t2\t3\n4\t5\t1e160\n2\t1\t0.5\n",
       1,
       "\"{in}\" line 2, field 3: the largest value, \"1e160\", is too large for the fit",
       false},
      {"nf with text after it",
       good,
       1,
       "--nf \"1e3\" has text after the number",
       false,
       {"--nf", "1e3"}},
      {"empty gene names", good, 1, "--gene-names is empty", false, {"--gene-names", ""}},
      {"FIFO without a writer",
       "",
       1,
       "cannot read \"{dir}/fifo\" twice: Illegal seek; give a regular file",
       false,
       {},
       "",
       "",
       "{dir}/fifo"},
      {"device that never ends",
       "",
       1,
       "cannot read \"/dev/zero\" twice: it is a character device",
       false,
       {},
       "",
       "",
       "/dev/zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string in = dir.file("in.tsv");
    const auto expand = [&](std::string text) {
      for (const auto& [mark, value] : {std::pair<std::string, std::string>{"{in}", in},
                                        std::pair<std::string, std::string>{"{dir}", dir.path()}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
          text.replace(at, mark.size(), value);
        }
      }
      return text;
    };
    write_file(in, c.matrix);
    if (!c.names.empty()) write_file(dir.file("names.txt"), c.names);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    const std::map<std::string, std::string> before = files_outside(dir.path(), out);
    std::vector<std::string> args = {
        "--y", expand(c.input), "--out", out, "--nf", "2", "--seed", "5"};
    for (const std::string& word : c.args) args.push_back(expand(word));
    const ProgramRun run = run_sparsefactor(args, kOneThread);
    const std::string err = expand(c.err);

    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_TRUE(contains(run.err, err)) << run.err;
    if (c.status == 0 && err.empty()) {
      EXPECT_FALSE(contains(run.err, "warning")) << run.err;
    }
    EXPECT_EQ(file_exists(dir.file("out/final")), c.fitted);
    if (!c.fitted) {
      EXPECT_FALSE(file_exists(dir.file("out/itr")));
    }
    if (!c.scores_part.empty()) {
      EXPECT_TRUE(contains(read_file(dir.file("out/scores.tsv")), c.scores_part));
    }
    EXPECT_EQ(files_outside(dir.path(), out), before);
  }
}

// --- Exhausted memory --------------------------------------------------------------------------

// Under an address-space limit a matrix that does not fit ends the run with
// its name and size. Each input has 50,000 variables, all 1 in the first
// sample; the other lines are empty, so the file is small while the matrices
// are not. The limits leave hundreds of megabytes of margin on either side.
TEST(Faults, NamesTheMatrixThatDoesNotFitInMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs far more address space than the limits allow";
#endif
  std::string first_line = "1";
  for (int i = 1; i < 50000; ++i) first_line += "\t1";
  first_line += '\n';
  const struct {
    const char* name;
    int lines;
    const char* nf;
    const char* limit_kb;
    const char* err;
  } cases[] = {
      // 2,000 x 50,000 doubles are 800 MB, above a limit of 500 MB; the
      // reader converts the text straight into Y, the one copy of the data.
      {"data", 2000, "2", "500000", "cannot allocate Y (50000 x 2000 doubles, 800 MB)"},
      // 400 MB of loadings for 1,000 factors, another 400 MB for THETA.
      {"model state", 2, "1000", "600000", "cannot allocate THETA (50000 x 1000 doubles, 400 MB)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.tsv"), first_line + std::string(c.lines - 1, '\n'));
    ASSERT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    const ProgramRun run =
        run_program("/bin/sh",
                    {"-c",
                     std::string("ulimit -v ") + c.limit_kb + " && exec \"$0\" \"$@\"",
                     SPARSEFACTOR_EXE,
                     "--y",
                     dir.file("in.tsv"),
                     "--out",
                     dir.file("out"),
                     "--nf",
                     c.nf,
                     "--seed",
                     "1"},
                    kOneThread);
    EXPECT_EQ(run.exit_status, 1) << run.err;
    EXPECT_TRUE(contains(run.err, std::string("sparsefactor: ") + c.err + "\n")) << run.err;
    // The record, written before the values are read, goes with the run.
    EXPECT_EQ(list_directory(dir.file("out")), std::vector<std::string>{".sparsefactor.lock"});
  }
}

// --- One run per directory, interruptions, a full disk -----------------------------------------

// A second run into a directory in use stops before it writes anything,
// naming the process that holds it; a run killed outright leaves no lock
// behind.
TEST(Faults, OneRunAtATimeWritesIntoADirectory) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const std::vector<std::string> args = long_fit_args(dir.file("in.tsv"), out);
  BackgroundRun first(args);
  ASSERT_TRUE(first.started());
  // The record is written after the lock is taken.
  ASSERT_TRUE(first.wait_until([&] { return file_exists(out + "/command.txt.tmp"); }));
  ASSERT_TRUE(first.running()) << "the fit ended too soon: make it longer";
  const ProgramRun second = run_sparsefactor(args, kOneThread);
  EXPECT_EQ(second.exit_status, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(contains(second.err,
                       "--out directory \"" + out + "\" is in use by another run " + "(process " +
                           std::to_string(first.pid()) + ")"))
      << second.err;

  first.kill(SIGKILL);
  first.wait();
  const ProgramRun third = run_sparsefactor(args, kOneThread);
  EXPECT_EQ(third.exit_status, 0) << third.err;
  EXPECT_EQ(read_file(out + "/final"), "done\n");
}

// A locked directory keeps even the marker of an earlier run: the refused
// run removes nothing.
TEST(Faults, ARefusedRunLeavesTheDirectoryAsItWas) {
  TempDir dir;
  write_file(dir.file("in.tsv"), "1\t2\n3\t5\n");
  write_file(dir.file("final"), "done\n");
  const LockHolder holder(dir.file(".sparsefactor.lock"));
  ASSERT_TRUE(holder.started());
  const ProgramRun run = run_sparsefactor({"--y", dir.file("in.tsv"), "--out", dir.path()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_TRUE(contains(run.err, "is in use by another run")) << run.err;
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  EXPECT_FALSE(file_exists(dir.file("command.txt")));
}

// Each stop signal ends the fit between iterations, with a word on standard
// error, the status a shell gives a process killed by it, and a directory
// that holds one whole snapshot, no temporary and no "final".
TEST(Faults, StopSignalsEndTheFitBetweenIterations) {
  const struct {
    int signal_number;
    const char* name;
  } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("in.tsv"), long_fit_matrix());
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    BackgroundRun fit(long_fit_args(dir.file("in.tsv"), out));
    ASSERT_TRUE(fit.started());
    // "itr" is the first file of the first snapshot.
    ASSERT_TRUE(fit.wait_until([&] { return file_exists(out + "/itr"); }));
    ASSERT_TRUE(fit.running()) << "the fit ended at its first snapshot: make it longer";
    fit.kill(c.signal_number);
    const ProgramRun run = fit.wait();

    EXPECT_EQ(run.exit_status, 128 + c.signal_number) << run.err;
    const std::string itr = read_file(out + "/itr");
    EXPECT_TRUE(contains(run.err, std::string("interrupted by ") + c.name + " at iteration "))
        << run.err;
    EXPECT_TRUE(contains(
        run.err,
        "; the directory holds the snapshot of iteration " + itr.substr(0, itr.size() - 1) + "\n"))
        << run.err;
    EXPECT_FALSE(has_temporary(out));
    EXPECT_FALSE(file_exists(out + "/final"));
    for (const std::string& problem : directory_problems(out, kLongN, kLongP, kLongFactors)) {
      ADD_FAILURE() << problem;
    }
  }
}

// A second signal ends the run at once, by its default action: no word, and
// the status of a process killed by it. Two different signals are sent, so
// that both are delivered even when the run has not been scheduled between
// them (a signal pending twice is delivered once); the kernel then chooses
// which of the two comes second.
TEST(Faults, ASecondSignalEndsTheRunAtOnce) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  BackgroundRun fit(long_fit_args(dir.file("in.tsv"), out));
  ASSERT_TRUE(fit.started());
  ASSERT_TRUE(fit.wait_until([&] { return file_exists(out + "/command.txt"); }));
  ASSERT_TRUE(fit.running()) << "the fit ended too soon: make it longer";
  fit.kill(SIGINT);
  fit.kill(SIGTERM);
  const ProgramRun run = fit.wait();
  EXPECT_TRUE(run.exit_status == 128 + SIGTERM || run.exit_status == 128 + SIGINT)
      << run.exit_status << "\n"
      << run.err;
  EXPECT_FALSE(contains(run.err, "interrupted by")) << run.err;
}

// Whether process `pid` holds `path` open.
bool holds_open(pid_t pid, const std::string& path) {
  std::error_code ignored;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const fs::directory_entry& entry : fs::directory_iterator(fds, ignored)) {
    if (fs::read_symlink(entry.path(), ignored).string() == path) return true;
  }
  return false;
}

// A signal during a long read ends the run as during the fit, with its
// status, before anything is fitted. The input is 300 MB of text in joined
// gzip members of one compressed block of lines, so that it is long to read
// and small to write.
TEST(Faults, AStopSignalEndsALongRead) {
  std::string line;
  for (int i = 0; i < 200; ++i) line += (i == 0 ? "" : "\t") + std::string("0.123456789012345");
  line += '\n';
  std::string block;
  for (int n = 0; n < 1000; ++n) block += line;
  const std::string member = gzip_bytes(block);
  std::string archive;
  for (int n = 0; n < 83; ++n) archive += member;
  TempDir dir;
  const std::string in = dir.file("long.tsv.gz");
  write_file(in, archive);
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  BackgroundRun run({"--y", in, "--out", out, "--nf", "2"});
  ASSERT_TRUE(run.started());
  // The handlers are in place before the input is opened.
  ASSERT_TRUE(run.wait_until([&] { return holds_open(run.pid(), in); }));
  run.kill(SIGTERM);
  const ProgramRun result = run.wait();
  EXPECT_EQ(result.exit_status, 128 + SIGTERM) << result.err;
  EXPECT_TRUE(contains(result.err,
                       "interrupted by SIGTERM while reading \"" + in + "\"; nothing was fitted"))
      << result.err;
  EXPECT_FALSE(file_exists(out + "/itr"));
}

// A run started with SIGHUP ignored, as nohup starts it, outlives the
// terminal: the hang-up leaves it running, and SIGTERM still stops it.
TEST(Faults, ASignalIgnoredAtStartStaysIgnored) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  std::vector<std::string> args = {"-c", "trap '' HUP; exec \"$0\" \"$@\"", SPARSEFACTOR_EXE};
  const std::vector<std::string> fit_args = long_fit_args(dir.file("in.tsv"), out);
  args.insert(args.end(), fit_args.begin(), fit_args.end());
  BackgroundRun fit(args, "/bin/sh");
  ASSERT_TRUE(fit.started());
  ASSERT_TRUE(fit.wait_until([&] { return file_exists(out + "/itr"); }));
  ASSERT_TRUE(fit.running()) << "the fit ended at its first snapshot: make it longer";
  fit.kill(SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(fit.running());
  fit.kill(SIGTERM);
  const ProgramRun run = fit.wait();
  EXPECT_EQ(run.exit_status, 128 + SIGTERM) << run.err;
  EXPECT_TRUE(contains(run.err, "interrupted by SIGTERM at iteration ")) << run.err;
}

// Standard output closed by its reader (as `| head -n 1` closes it) is
// reported once, and the fit goes on to its end and its files.
TEST(Faults, AClosedStandardOutputIsReportedAndTheFitGoesOn) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  // The reader of the pipe ends at once; the run's own status is kept.
  std::vector<std::string> args = {
      "-c", "{ \"$0\" \"$@\"; echo $? > \"$0.status\"; } | true", SPARSEFACTOR_EXE};
  const std::string program = dir.file("sparsefactor");
  ASSERT_EQ(symlink(SPARSEFACTOR_EXE, program.c_str()), 0);
  args[2] = program;
  const std::vector<std::string> fit_args = long_fit_args(dir.file("in.tsv"), out);
  args.insert(args.end(), fit_args.begin(), fit_args.end());
  const ProgramRun run = run_program("/bin/sh", args, kOneThread);
  EXPECT_EQ(read_file(program + ".status"), "0\n") << run.err;
  const std::string warning = "warning: cannot write to standard output; the fit goes on";
  const std::size_t first = run.err.find(warning);
  EXPECT_NE(first, std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(warning, first + 1), std::string::npos) << run.err;
  EXPECT_EQ(read_file(out + "/final"), "done\n");
}

// Bytes a file takes on a tmpfs: whole pages.
std::uintmax_t pages_of(const std::string& dir) {
  std::uintmax_t bytes = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    bytes += (fs::file_size(entry.path()) + 4095) / 4096 * 4096;
  }
  return bytes;
}

// A full file system, in a tmpfs mounted in a private mount namespace, with
// room for one snapshot and half of its largest file more: the later
// snapshots cannot replace that file. Every file that fails is reported, the
// previous one stays whole, no temporary is left, and the run ends with
// status 1 and no "final".
TEST(Faults, AFullDiskIsReportedAndThePreviousSnapshotStays) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  const std::string sized = dir.file("sized");
  ASSERT_EQ(mkdir(sized.c_str(), 0755), 0);
  const ProgramRun reference =
      run_sparsefactor(long_fit_args(dir.file("in.tsv"), sized), kOneThread);
  ASSERT_EQ(reference.exit_status, 0) << reference.err;
  std::uintmax_t largest = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(sized)) {
    largest = std::max(largest, fs::file_size(entry.path()));
  }
  const std::uintmax_t size = pages_of(sized) + largest / 2;

  const std::string out = dir.file("out");
  const std::string copy = dir.file("copy");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(copy.c_str(), 0755), 0);
  // The tmpfs lives as long as the namespace: the shell in it copies what
  // the run left before it goes.
  const char* script =
      "mount -t tmpfs -o size=\"$2\" tmpfs \"$1\" || exit 99; program=$0; out=$1; copy=$3; "
      "shift 3; \"$program\" \"$@\"; status=$?; cp -a \"$out\"/. \"$copy\"/; exit $status";
  std::vector<std::string> args = {
      "--mount", "/bin/sh", "-c", script, SPARSEFACTOR_EXE, out, std::to_string(size), copy};
  const std::vector<std::string> fit_args = long_fit_args(dir.file("in.tsv"), out);
  args.insert(args.end(), fit_args.begin(), fit_args.end());
  const ProgramRun run = run_program("/usr/bin/unshare", args, kOneThread);
  if (run.exit_status == 99 || contains(run.err, "unshare: ")) {
    GTEST_SKIP() << "no private tmpfs mount here: " << run.err;
  }

  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_TRUE(contains(run.err, "No space left on device")) << run.err;
  EXPECT_TRUE(contains(run.err, "are incomplete")) << run.err;
  std::istringstream lines(run.err);
  std::string line;
  while (std::getline(lines, line)) {
    if (contains(line, "cannot write ")) {
      EXPECT_TRUE(contains(line, "No space left on device")) << line;
    }
  }
  EXPECT_FALSE(has_temporary(copy));
  EXPECT_FALSE(file_exists(copy + "/final"));
  for (const std::string& problem : directory_problems(copy, kLongN, kLongP, kLongFactors)) {
    ADD_FAILURE() << problem;
  }
  // The snapshot before the disk filled up, whole and sealed.
  EXPECT_TRUE(file_exists(copy + "/itr"));
#ifndef SPARSEFACTOR_MPI
  for (const std::string& problem : mixture_problems(copy, record_of(fit_args))) {
    ADD_FAILURE() << problem;
  }
#endif
}

// Run A converges; run B into the same directory ends before its first
// snapshot, stopped by a signal or by a bad value in its input. A's results
// stand as they were, with A's record and marker, and B clears the
// temporaries a killed run left there.
TEST(Faults, ARunEndedBeforeItsFirstSnapshotLeavesTheEarlierResultsAlone) {
  TempDir dir;
  write_file(dir.file("in.tsv"), long_fit_matrix());
  // A matrix whose last line holds a value the reader refuses.
  write_file(dir.file("bad.tsv"), long_fit_matrix() + "NaN\n");
  const std::string out = dir.file("out");
  ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
  const ProgramRun first = run_sparsefactor(long_fit_args(dir.file("in.tsv"), out), kOneThread);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  // The lock file holds the process id of the last run that took it.
  const auto contents = [&] {
    std::map<std::string, std::string> files;
    for (const std::string& name : list_directory(out)) {
      if (name != ".sparsefactor.lock") files[name] = read_file(out + "/" + name);
    }
    return files;
  };
  const std::map<std::string, std::string> results = contents();
  ASSERT_EQ(results.count("final"), 1u);

  for (const bool by_signal : {true, false}) {
    SCOPED_TRACE(by_signal ? "stopped by SIGTERM" : "stopped by its input");
    write_file(out + "/LAM.tmp", "left by a killed run\n");
    write_file(out + "/command.txt.tmp", "left by a killed run\n");
    ProgramRun second;
    if (by_signal) {
      BackgroundRun fit(long_fit_args(dir.file("in.tsv"), out));
      ASSERT_TRUE(fit.started());
      ASSERT_TRUE(fit.wait_until([&] { return !file_exists(out + "/LAM.tmp"); }));
      fit.kill(SIGTERM);
      second = fit.wait();
      // The signal may come while the input is read, or in the fit.
      ASSERT_TRUE(contains(second.err, "no snapshot yet") ||
                  contains(second.err, "nothing was fitted"))
          << second.err;
    } else {
      second = run_sparsefactor(long_fit_args(dir.file("bad.tsv"), out), kOneThread);
      EXPECT_TRUE(contains(second.err, "reads as not-a-number")) << second.err;
    }
    EXPECT_NE(second.exit_status, 0);
    EXPECT_TRUE(contents() == results);
  }
}

}  // namespace
