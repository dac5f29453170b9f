#pragma once

// One run per output directory. Two runs writing into one directory would
// leave the files of both side by side, and a "final" that vouches for
// them, so a run holds an exclusive flock on the file ".sparsefactor.lock"
// in its directory for its whole life. The lock goes with the process,
// however it ends, so a killed run leaves no stale lock behind. The file
// itself stays (removing it would let two later runs lock two different
// files); it holds the process id of the run that last took the lock, and
// is not a result.
//
// The lock file is opened through the directory's descriptor and never
// through a symbolic link, and only when it is a regular file of one name:
// the run truncates it and writes its process id there, which through a
// planted link or hard link would overwrite a file outside the directory.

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

  // Takes the lock of the directory `out`, open as `dir_fd`, before
  // anything is written there. Throws RunError naming the directory and the
  // process that holds it when another run does, or naming the lock file
  // when it cannot be opened or is not a plain file. Where the file system
  // has no flock (some network file systems), warns on standard error and
  // goes on without it.
  static OutputLock acquire(int dir_fd, const std::string& out);

 private:
  explicit OutputLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
