#pragma once

// One run per output directory. Two runs writing into one directory would
// leave the files of both side by side, and a "final" that vouches for
// them, so a run holds an exclusive flock on the file ".sparsefactor.lock"
// in its directory for its whole life. The lock goes with the process,
// however it ends, so a killed run leaves no stale lock behind. The file
// itself stays (removing it would let two later runs lock two different
// files); it holds the process id of the run that last took the lock, and
// is not a result.

#include <string>

constexpr const char* kLockFileName = ".sparsefactor.lock";

class OutputLock {
 public:
  OutputLock() = default;
  OutputLock(OutputLock&& other) noexcept;
  OutputLock& operator=(OutputLock&& other) noexcept;
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
  ~OutputLock();

  // Takes the lock of `out`, before anything is written there. Throws
  // RunError naming the directory and the process that holds it when
  // another run does, or when the lock file cannot be opened. Where the
  // file system has no flock (some network file systems), warns on
  // standard error and goes on without it.
  static OutputLock acquire(const std::string& out);

 private:
  explicit OutputLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
