#include "io/matrix_file.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "base/run_error.h"

namespace {

std::string quoted_path(const std::string& path) { return "\"" + path + "\""; }

// zlib's buffer: as large as the reader's blocks, so one inflate call fills
// most of one.
constexpr unsigned kInflateBuffer = 1u << 20;

bool starts_with_gzip_magic(int fd) {
  unsigned char magic[2] = {0, 0};
  ssize_t bytes;
  do {
    bytes = ::pread(fd, magic, sizeof magic, 0);
  } while (bytes < 0 && errno == EINTR);
  return bytes == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

}  // namespace

MatrixFile::MatrixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  if (!starts_with_gzip_magic(fd_)) return;
  // gzdopen takes its own descriptor, so this one stays ours to close.
  const int gz_fd = ::dup(fd_);
  if (gz_fd >= 0) gz_ = gzdopen(gz_fd, "rb");
  if (gz_ == nullptr) {
    const int error = errno == 0 ? ENOMEM : errno;
    if (gz_fd >= 0) ::close(gz_fd);
    // No destructor runs for an object whose constructor throws.
    ::close(fd_);
    throw RunError("cannot read the gzip archive " + quoted_path(path_) + ": " +
                   std::strerror(error));
  }
  gzbuffer(gz_, kInflateBuffer);
}

MatrixFile::MatrixFile(MatrixFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      gz_(std::exchange(other.gz_, nullptr)),
      path_(std::move(other.path_)) {}

MatrixFile& MatrixFile::operator=(MatrixFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    gz_ = std::exchange(other.gz_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

MatrixFile::~MatrixFile() { close(); }

std::size_t MatrixFile::read(char* data, std::size_t size) {
  if (gz_ == nullptr) {
    while (true) {
      const ssize_t bytes = ::read(fd_, data, size);
      if (bytes >= 0) return static_cast<std::size_t>(bytes);
      if (errno != EINTR) {
        throw RunError("cannot read " + quoted_path(path_) + ": " + std::strerror(errno));
      }
    }
  }
  const unsigned request = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
  const int bytes = gzread(gz_, data, request);
  int code = Z_OK;
  const char* message = gzerror(gz_, &code);
  // A cut archive reads what it holds, then reports Z_BUF_ERROR.
  if (bytes < 0 || (code != Z_OK && code != Z_STREAM_END)) {
    // zlib puts "<fd:N>: " before its own text.
    std::string reason = code == Z_ERRNO ? std::strerror(errno) : message;
    const std::size_t prefix = reason.rfind(": ");
    if (reason.compare(0, 4, "<fd:") == 0 && prefix != std::string::npos) {
      reason.erase(0, prefix + 2);
    }
    throw RunError("the gzip archive " + quoted_path(path_) +
                   " is damaged or cut short near byte " + std::to_string(gzoffset(gz_)) + ": " +
                   reason);
  }
  return static_cast<std::size_t>(bytes);
}

void MatrixFile::rewind() {
  const bool rewound = gz_ != nullptr ? gzrewind(gz_) == 0 : ::lseek(fd_, 0, SEEK_SET) == 0;
  if (!rewound) {
    throw RunError("cannot rewind " + quoted_path(path_) + ": " + std::strerror(errno));
  }
}

void MatrixFile::close() {
  if (gz_ != nullptr) gzclose(gz_);
  if (fd_ >= 0) ::close(fd_);
  gz_ = nullptr;
  fd_ = -1;
}
