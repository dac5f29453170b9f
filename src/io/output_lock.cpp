#include "io/output_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/run_error.h"
#include "io/output_path.h"

namespace {

// The process id the holder wrote, or "unknown" before it has written it.
std::string holder_of(int fd) {
  char text[32] = {};
  const ssize_t bytes = ::pread(fd, text, sizeof text - 1, 0);
  std::string pid = bytes > 0 ? std::string(text, static_cast<std::size_t>(bytes)) : "";
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  return pid.empty() ? "unknown" : pid;
}

}  // namespace

OutputLock::OutputLock(OutputLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

OutputLock& OutputLock::operator=(OutputLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

OutputLock::~OutputLock() {
  if (fd_ >= 0) ::close(fd_);
}

OutputLock OutputLock::acquire(int dir_fd, const std::string& out) {
  const std::string path = output_path(out, kLockFileName);
  // Not truncated: a run that finds the lock taken must leave its holder's
  // process id in place. O_NONBLOCK keeps a FIFO planted at the name from
  // blocking the open; the check below refuses it.
  const int fd =
      ::openat(dir_fd, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ELOOP) {
      throw RunError("the lock file \"" + path +
                     "\" is a symbolic link; remove it (a run never writes through one)");
    }
    throw RunError("cannot open the lock file \"" + path + "\": " + std::strerror(errno));
  }
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    ::close(fd);
    throw RunError("the lock file \"" + path +
                   "\" is not a plain file of its own (a link to another file, or a device); "
                   "remove it");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EWOULDBLOCK) {
      const std::string holder = holder_of(fd);
      ::close(fd);
      throw RunError("--out directory \"" + out + "\" is in use by another run (process " + holder +
                     "); wait for it to end, or give another directory");
    }
    ::close(fd);
    std::fprintf(stderr,
                 "sparsefactor: warning: cannot lock --out directory \"%s\": %s; going on "
                 "without the lock, so another run into it would mix its results with these\n",
                 out.c_str(),
                 std::strerror(error));
    return OutputLock();
  }
  // Only a second run's message needs the process id; the lock holds
  // without it.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    static_cast<void>(written);
  }
  return OutputLock(fd);
}
