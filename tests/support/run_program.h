#pragma once

// Runs the sparsefactor executable (or any program) as a child process with
// the given arguments, and collects its exit status and both output streams.

#include <string>
#include <vector>

struct ProgramRun {
  int exit_status = -1;  // exit code, or 128 + signal number
  std::string out;       // standard output
  std::string err;       // standard error
};

// argv[0] is `program`; `args` follow. Extra environment entries
// ("NAME=value") are added to the inherited environment.
ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env = {});

// The same, for the sparsefactor executable built with these tests.
ProgramRun run_sparsefactor(const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env = {});
