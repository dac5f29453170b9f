/*
 * Makes a run's changes to its output directory relative to one open descriptor; the stored path
 * only names places. A file passes through clear_temporary, create_temporary and publish in that
 * order, or leaves by discard_temporary. Opening throws RunError, while the later steps mostly
 * hand an error number back to the caller.
 */
#include "io/result_directory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/run_error.h"
#include "io/output_path.h"

namespace {

std::string temporary_of(const std::string& name) { return name + ".tmp"; }

int open_directory(const std::string& out) {
  const int fd = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    throw RunError("--out directory \"" + out + "\" cannot be used: " + std::strerror(errno));
  }
  return fd;
}

}  // namespace

ResultDirectory::ResultDirectory(ResultDirectory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      lock_(std::move(other.lock_)),
      record_(std::exchange(other.record_, Record::kPublished)) {}

ResultDirectory& ResultDirectory::operator=(ResultDirectory&& other) noexcept {
  if (this != &other) {
    // The old state's destructor runs at the end of this block, discarding a pending record and
    // closing the old descriptor before its lock goes.
    ResultDirectory old(std::move(*this));
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    lock_ = std::move(other.lock_);
    record_ = std::exchange(other.record_, Record::kPublished);
  }
  return *this;
}

// lock_ is destroyed after this body, so the waiting record is gone before another run can get the
// lock.
ResultDirectory::~ResultDirectory() {
  if (fd_ < 0) return;
  if (record_ == Record::kPending) discard_temporary(kRecordFileName);
  ::close(fd_);
}

ResultDirectory ResultDirectory::open_locked(const std::string& out) {
  ResultDirectory directory(open_directory(out), out);
  // If this throws, record_ is still kPublished, so the destructor closes the descriptor without
  // deleting the lock holder's waiting record.
  directory.lock_ = OutputLock::acquire(directory.fd_, out);
  directory.record_ = Record::kNone;
  return directory;
}

ResultDirectory ResultDirectory::open_unlocked(const std::string& out) {
  return ResultDirectory(open_directory(out), out);
}

std::string ResultDirectory::path_of(const std::string& name) const {
  return output_path(path_, name);
}

int ResultDirectory::clear_temporary(const std::string& name) { return remove(temporary_of(name)); }

int ResultDirectory::create_temporary(const std::string& name) {
  return ::openat(
      fd_, temporary_of(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int ResultDirectory::publish(const std::string& name) {
  // Both names lie in one directory, so the rename is atomic: a reader finds the old file or the
  // new one.
  if (::renameat(fd_, temporary_of(name).c_str(), fd_, name.c_str()) != 0) return errno;
  return 0;
}

void ResultDirectory::discard_temporary(const std::string& name) {
  ::unlinkat(fd_, temporary_of(name).c_str(), 0);
}

int ResultDirectory::remove(const std::string& name) {
  if (::unlinkat(fd_, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
  return 0;
}

void ResultDirectory::sync() {
  // A directory's entries are on disk once it is synced; a failure here
  // costs durability against a machine crash only, which the files' own
  // fsync already reports.
  ::fsync(fd_);
}
