/*
 * Starts child processes with posix_spawn and gathers what they leave behind. run_sparsefactor
 * calls run_program, which has start_program send the child's output to files in a temporary
 * directory, waits, and reads them back. Using files instead of pipes means a child with much
 * output cannot block on a reader. list_results then tells a test which result files a run left.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "support/temp_dir.h"

extern char** environ;

// Returns without waiting: a caller that gets a positive id has to reap the child with waitpid.
// The program is not looked up in PATH, so it must be given as a path.
pid_t start_program(const std::string& program,
                    const std::vector<std::string>& args,
                    const std::vector<std::string>& extra_env,
                    const std::string& out_path,
                    const std::string& err_path) {
  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of words, so words must be complete first: growing it
  // afterwards could move the strings and leave argv dangling. The same holds for env_words and
  // envp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_words;
  for (char** e = environ; *e != nullptr; ++e) env_words.emplace_back(*e);
  env_words.insert(env_words.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  for (std::string& word : env_words) envp.push_back(word.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(
      &actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(
      &actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and does not set errno; pid has no meaning when it fails.
  return rc == 0 ? pid : -1;
}

ProgramRun run_program(const std::string& program,
                       const std::vector<std::string>& args,
                       const std::vector<std::string>& extra_env) {
  // Removed with both output files when this function returns or throws, so the streams are copied
  // into the result before that.
  TempDir capture;
  const std::string out_path = capture.file("stdout");
  const std::string err_path = capture.file("stderr");
  const pid_t pid = start_program(program, args, extra_env, out_path, err_path);
  if (pid < 0) throw std::runtime_error("cannot start " + program);

  int status = 0;
  waitpid(pid, &status, 0);
  ProgramRun run;
  // A child killed by signal 9 gives 128 + 9 = 137, as a shell reports it.
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read after waitpid, when the child has ended and written its last output.
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

ProgramRun run_sparsefactor(const std::vector<std::string>& args,
                            const std::vector<std::string>& extra_env) {
  return run_program(SPARSEFACTOR_EXE, args, extra_env);
}

// Filled during start-up, before main, so static initialisers in other source files must not read
// it: the order between files is not fixed.
const std::vector<std::string> kSnapshotFiles = {"itr",
                                                 "LAM",
                                                 "Z",
                                                 "LOGV",
                                                 "EX",
                                                 "EXX",
                                                 "THETA",
                                                 "DELTA",
                                                 "PHI",
                                                 "TAU",
                                                 "ETA",
                                                 "GAMMA",
                                                 "PSI",
                                                 "factors.tsv",
                                                 "loadings.tsv",
                                                 "scores.tsv"};

std::vector<std::string> list_results(const std::string& dir) {
  std::vector<std::string> names = list_directory(dir);
  const auto not_result = [](const std::string& name) {
    return name == "command.txt" || name == ".sparsefactor.lock";
  };
  // remove_if keeps the order of the names that stay, so the list remains sorted.
  names.erase(std::remove_if(names.begin(), names.end(), not_result), names.end());
  return names;
}
