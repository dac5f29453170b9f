#include "io/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

int open_input_file(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

std::string not_regular_file_reason(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return std::strerror(errno);
  if (S_ISREG(info.st_mode)) {
    // Reads of a regular file never wait; the flag only matters for what
    // the file is not, but a blocking descriptor is what every reader
    // expects.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return "";
  }
  // The texts of the errors a read or a seek would give, where there is one.
  if (S_ISDIR(info.st_mode)) return std::strerror(EISDIR);
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return std::strerror(ESPIPE);
  if (S_ISCHR(info.st_mode)) return "it is a character device";
  if (S_ISBLK(info.st_mode)) return "it is a block device";
  return "it is not a regular file";
}
