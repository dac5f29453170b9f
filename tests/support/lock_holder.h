#pragma once

// Another process holding the flock of a file, as a run that owns an output
// directory does, for as long as the object lives: flock(1) from
// util-linux, which creates the file and then sleeps with the lock.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/run_program.h"
#include "support/temp_dir.h"

class LockHolder {
 public:
  explicit LockHolder(const std::string& path)
      : pid_(start_program("/usr/bin/flock",
                           {path, "sleep", "60"},
                           {},
                           capture_.file("out"),
                           capture_.file("err"))) {
    for (int n = 0; n < 1000 && !file_exists(path); ++n) usleep(1000);
    // The file appears just before flock(1) takes the lock.
    usleep(100000);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  TempDir capture_;
  pid_t pid_;
};
