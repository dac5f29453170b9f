// The start-up order and every way a run ends early, through the built
// executable.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One matrix that fits: 4 samples, 3 variables.
const char kGoodMatrix[] = "1\t2\t3\n4\t5\t7\n2\t1\t0.5\n-1\t3\t2\n";
// The fit's worker threads are irrelevant here and cost time on a busy machine.
const std::vector<std::string> kOneThread = {"OMP_NUM_THREADS=1"};

// A run in a fresh directory holding "in.tsv" (with `matrix`) and the empty
// directory "out"; "{dir}" in an argument stands for that directory.
struct RunInDirectory {
  explicit RunInDirectory(const std::string& matrix, std::vector<std::string> args) {
    write_file(dir.file("in.tsv"), matrix);
    EXPECT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
    for (std::string& arg : args) {
      const std::size_t at = arg.find("{dir}");
      if (at != std::string::npos) arg.replace(at, 5, dir.path());
    }
    result = run_sparsefactor(args, kOneThread);
  }
  // The names in "out", apart from the lock file.
  std::vector<std::string> out_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file("out"))) {
      const std::string name = entry.path().filename().string();
      if (name != ".sparsefactor.lock") names.push_back(name);
    }
    return names;
  }
  TempDir dir;
  ProgramRun result;
};

TEST(Main, EndsWithStatusOneAndOneErrorLineWhenTheRunCannotStart) {
  const std::string in = "{dir}/in.tsv";
  const std::string out = "{dir}/out";
  const struct {
    const char* name;
    std::string matrix;
    std::vector<std::string> args;
    std::string out;  // exact standard output
    std::string err;  // part of the standard error line
  } cases[] = {
      {"no arguments",
       kGoodMatrix,
       {},
       "Gene expression file open failed\n",
       "cannot open --y file \"\": No such file or directory"},
      {"missing input",
       kGoodMatrix,
       {"--y", "{dir}/none.tsv", "--out", out},
       "Gene expression file open failed\n",
       "/none.tsv\": No such file or directory"},
      {"input is a directory", kGoodMatrix, {"--y", out, "--out", out}, "", "Is a directory"},
      {"no out", kGoodMatrix, {"--y", in}, "", "--out is missing or empty"},
      {"empty out", kGoodMatrix, {"--y", in, "--out", ""}, "", "--out is missing or empty"},
      {"out does not exist",
       kGoodMatrix,
       {"--y", in, "--out", "{dir}/none"},
       "",
       "/none\" cannot be used: No such file or directory"},
      {"out is a file", kGoodMatrix, {"--y", in, "--out", in}, "", "is not a directory"},
      {"option without value",
       kGoodMatrix,
       {"--y", in, "--out", out, "--nf"},
       "",
       "option --nf has no value"},
      {"nf below one", kGoodMatrix, {"--y", in, "--out", out, "--nf", "abc"}, "", "reads as 0"},
      {"nf too large",
       kGoodMatrix,
       {"--y", in, "--out", out, "--nf", "4294967297"},
       "",
       "--nf \"4294967297\" is out of range"},
      {"bad seed",
       kGoodMatrix,
       {"--y", in, "--out", out, "--seed", "-5"},
       "",
       "--seed \"-5\" is not a decimal number"},
      {"unknown separator",
       kGoodMatrix,
       {"--y", in, "--out", out, "--sep", "semicolon"},
       "Please specify a valid separator.\n\n",
       "--sep \"semicolon\" is not a separator"},
      {"empty file", "", {"--y", in, "--out", out}, "", "in.tsv\" is empty"},
      {"long line",
       "1\t2\n3\t4\t5\n",
       {"--y", in, "--out", out},
       "",
       "in.tsv\" line 2 has 3 fields, more than the 2 of the first line"},
      {"not-a-number",
       "1\t2\n3\tNaN\n",
       {"--y", in, "--out", out},
       "",
       "in.tsv\" line 2, field 2: \"NaN\" reads as not-a-number"},
      {"zero variable",
       "1\t0\n2\t0\n",
       {"--y", in, "--out", out},
       "",
       "1 variable is 0.0 in every sample (field 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunInDirectory run(c.matrix, c.args);
    EXPECT_EQ(run.result.exit_status, 1);
    EXPECT_EQ(run.result.out, c.out);
    EXPECT_EQ(run.result.err.rfind("sparsefactor: ", 0), 0u) << run.result.err;
    EXPECT_TRUE(contains(run.result.err, c.err)) << run.result.err;
    EXPECT_EQ(run.result.err.back(), '\n');
    // A record written before the error is taken away again: the directory
    // is left as it was, but for the lock file.
    EXPECT_EQ(run.out_entries(), std::vector<std::string>{}) << c.name;
  }
}

TEST(Main, HelpAndVersionPrintAndStop) {
  const ProgramRun help = run_sparsefactor({"--nf", "abc", "--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: sparsefactor --y FILE --out DIR", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  const ProgramRun version = run_sparsefactor({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "sparsefactor " SPARSEFACTOR_VERSION "\n");
}

TEST(Main, FitsAMatrixAndRecordsTheCommand) {
  const RunInDirectory run(
      kGoodMatrix, {"--y", "{dir}/in.tsv", "--out", "{dir}/out/", "--nf", "2", "--seed", "7"});
  EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
  EXPECT_EQ(run.result.err.rfind("sparsefactor: seed 7\n", 0), 0u) << run.result.err;
  const std::string dir = run.dir.path();
  EXPECT_EQ(read_file(dir + "/out/command.txt"),
            std::string(SPARSEFACTOR_EXE) + " --y " + dir + "/in.tsv --out " + dir +
                "/out/ --nf 2 --seed 7 \n\nY_TMP has dimension of 4 by 3\n\n");
}

// A run that stops on its input, after its record is written, leaves an
// earlier run's results as they were: the marker and the record beside them
// are still theirs.
TEST(Main, ARunStoppedBeforeItsFirstSnapshotLeavesAnEarlierRunAlone) {
  TempDir dir;
  write_file(dir.file("in.tsv"), "1\t2\n3\t4\t5\n");
  write_file(dir.file("final"), "done\n");
  write_file(dir.file("itr"), "670\n");
  write_file(dir.file("command.txt"), "sparsefactor --y earlier.tsv\n");
  const ProgramRun run =
      run_sparsefactor({"--y", dir.file("in.tsv"), "--out", dir.path()}, kOneThread);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(read_file(dir.file("final")), "done\n");
  EXPECT_EQ(read_file(dir.file("itr")), "670\n");
  EXPECT_EQ(read_file(dir.file("command.txt")), "sparsefactor --y earlier.tsv\n");
  EXPECT_FALSE(file_exists(dir.file("command.txt.tmp")));
}

// Under a file-size limit a write past it fails; the run must report that
// instead of being killed by SIGXFSZ. The limit (in blocks of at least 512
// bytes) leaves room for the error messages; an ignored long word makes the
// record larger than it.
TEST(Main, ReportsWritesPastTheFileSizeLimit) {
  TempDir dir;
  write_file(dir.file("in.tsv"), kGoodMatrix);
  const ProgramRun run = run_program("/bin/sh",
                                     {"-c",
                                      "ulimit -f 2 && exec \"$0\" \"$@\"",
                                      SPARSEFACTOR_EXE,
                                      "--y",
                                      dir.file("in.tsv"),
                                      "--out",
                                      dir.path(),
                                      "--nf",
                                      "2",
                                      "--seed",
                                      "7",
                                      std::string(5000, 'x')},
                                     kOneThread);
  EXPECT_NE(run.exit_status, 128 + SIGXFSZ);
  EXPECT_LT(run.exit_status, 128);
  EXPECT_TRUE(contains(run.err, "command.txt\" failed: File too large")) << run.err;
}

}  // namespace
