#pragma once

// Runs the sparsefactor executable (or any program) as a child process with
// the given arguments, and collects its exit status and both output streams.

#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramRun {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

// Starts `program` in the background with standard input from /dev/null and
// standard output and error into the given files; returns its process id,
// or -1 when it cannot be started.
pid_t start_program(const std::string& program,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env,
                    const std::string& out_path,
                    const std::string& err_path);

// argv[0] is `program`; `args` follow. Extra environment entries
// ("NAME=value") are added to the inherited environment.
ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env = {});

// The same, for the sparsefactor executable built with these tests.
ProgramRun run_sparsefactor(const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env = {});

// The files of a snapshot, in the order the program writes them.
extern const std::vector<std::string> kSnapshotFiles;

// The names of the result files a run left in `dir`, sorted: the run record
// (which holds the command line, so the directory's own name) and the lock
// file are not results.
std::vector<std::string> list_results(const std::string& dir);
