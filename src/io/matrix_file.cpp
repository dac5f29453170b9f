#include "io/matrix_file.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "base/run_error.h"

namespace {

std::string quoted_path(const std::string& path) { return "\"" + path + "\""; }

// The compressed input taken at a time: as large as the reader's blocks, so
// one inflate call fills most of one.
constexpr std::size_t kInflateInput = std::size_t{1} << 20;

// Enough of the start to tell the archive formats apart.
constexpr std::size_t kMagicBytes = 10;

// inflateInit2's window bits for a gzip member (15) and its header (+ 16).
constexpr int kGzipWindowBits = 15 + 16;

bool is_gzip_magic(const unsigned char* bytes, std::size_t size) {
  return size >= 2 && bytes[0] == 0x1f && bytes[1] == 0x8b;
}

// The archive formats the reader does not inflate, by their magic bytes. A
// bzip2 stream's "BZh" and block size digit are followed by the magic of a
// block or of the stream's end, so that text starting with "BZh" is not
// taken for one.
const char* other_archive_format(const unsigned char* bytes, std::size_t size) {
  static const unsigned char xz[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
  static const unsigned char zstd[] = {0x28, 0xb5, 0x2f, 0xfd};
  static const unsigned char bzip2_block[] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  static const unsigned char bzip2_end[] = {0x17, 0x72, 0x45, 0x38, 0x50, 0x90};
  if (size >= sizeof xz && std::memcmp(bytes, xz, sizeof xz) == 0) return "xz";
  if (size >= sizeof zstd && std::memcmp(bytes, zstd, sizeof zstd) == 0) return "zstd";
  if (size >= 10 && std::memcmp(bytes, "BZh", 3) == 0 && bytes[3] >= '1' && bytes[3] <= '9' &&
      (std::memcmp(bytes + 4, bzip2_block, 6) == 0 || std::memcmp(bytes + 4, bzip2_end, 6) == 0)) {
    return "bzip2";
  }
  return nullptr;
}

std::size_t read_start(int fd, unsigned char* bytes, std::size_t size) {
  ssize_t got;
  do {
    got = ::pread(fd, bytes, size, 0);
  } while (got < 0 && errno == EINTR);
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

constexpr unsigned char kByteOrderMark[] = {0xef, 0xbb, 0xbf};

}  // namespace

// The inflate state of an archive and its compressed input. zlib's stream
// points back at itself, so it lives on the heap and never moves.
struct MatrixFile::Gzip {
  z_stream stream = {};
  std::vector<unsigned char> input = std::vector<unsigned char>(kInflateInput);
  long long input_offset = 0;  // file offset of input[0]
  bool input_ended = false;    // the whole file has been taken into input
  bool member_ended = false;   // the last inflate call ended a member

  Gzip() {
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw std::bad_alloc();
  }
  ~Gzip() { inflateEnd(&stream); }
  Gzip(const Gzip&) = delete;
  Gzip& operator=(const Gzip&) = delete;

  // File offset of the next compressed byte.
  long long offset() const {
    return input_offset + static_cast<long long>(stream.next_in - input.data());
  }
  void restart() {
    inflateReset(&stream);
    stream.next_in = input.data();
    stream.avail_in = 0;
    input_offset = 0;
    input_ended = false;
    member_ended = false;
  }
};

void MatrixFile::GzipDeleter::operator()(Gzip* gzip) const { delete gzip; }

MatrixFile::MatrixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
  // No destructor runs for an object whose constructor throws.
  try {
    if (::fstat(fd_, &opened_) != 0) {
      throw RunError("cannot read " + quoted_path(path_) + ": " + std::strerror(errno));
    }
    unsigned char magic[kMagicBytes] = {};
    const std::size_t size = read_start(fd_, magic, sizeof magic);
    if (const char* format = other_archive_format(magic, size)) {
      throw RunError(quoted_path(path_) + " is a " + format +
                     " archive, which the reader does not take: decompress it first (or "
                     "compress it with gzip)");
    }
    if (is_gzip_magic(magic, size)) {
      gzip_.reset(new Gzip());
      gzip_->stream.next_in = gzip_->input.data();
    }
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

MatrixFile::MatrixFile(MatrixFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      opened_(other.opened_),
      gzip_(std::move(other.gzip_)),
      at_start_(other.at_start_),
      stop_requested_(std::move(other.stop_requested_)) {}

MatrixFile& MatrixFile::operator=(MatrixFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    opened_ = other.opened_;
    gzip_ = std::move(other.gzip_);
    at_start_ = other.at_start_;
    stop_requested_ = std::move(other.stop_requested_);
  }
  return *this;
}

MatrixFile::~MatrixFile() { close(); }

std::size_t MatrixFile::read(char* data, std::size_t size) {
  if (stop_requested_ && stop_requested_()) throw ReadStopped(path_);
  if (!at_start_) return read_text(data, size);
  // The mark is looked for in the text, so that of an archive too; a read
  // may bring fewer bytes than the mark has.
  at_start_ = false;
  std::size_t filled = 0;
  while (filled < sizeof kByteOrderMark && filled < size) {
    const std::size_t bytes = read_text(data + filled, size - filled);
    if (bytes == 0) break;
    filled += bytes;
  }
  if (filled < sizeof kByteOrderMark ||
      std::memcmp(data, kByteOrderMark, sizeof kByteOrderMark) != 0) {
    return filled;
  }
  filled -= sizeof kByteOrderMark;
  std::memmove(data, data + sizeof kByteOrderMark, filled);
  // Nothing left after the mark is not yet the end of the file.
  return filled > 0 ? filled : read_text(data, size);
}

std::size_t MatrixFile::read_text(char* data, std::size_t size) {
  return gzip_ != nullptr ? read_gzip(data, size) : read_plain(data, size);
}

std::size_t MatrixFile::read_plain(char* data, std::size_t size) {
  while (true) {
    const ssize_t bytes = ::read(fd_, data, size);
    if (bytes >= 0) return static_cast<std::size_t>(bytes);
    if (errno != EINTR) {
      throw RunError("cannot read " + quoted_path(path_) + ": " + std::strerror(errno));
    }
  }
}

// Moves the unread compressed bytes to the front of the input and reads
// more after them; at the end of the file marks the input ended.
void MatrixFile::fill_gzip_input() {
  Gzip& gzip = *gzip_;
  const std::size_t keep = gzip.stream.avail_in;
  gzip.input_offset = gzip.offset();
  std::memmove(gzip.input.data(), gzip.stream.next_in, keep);
  const std::size_t bytes =
      read_plain(reinterpret_cast<char*>(gzip.input.data()) + keep, gzip.input.size() - keep);
  gzip.stream.next_in = gzip.input.data();
  gzip.stream.avail_in = static_cast<unsigned>(keep + bytes);
  if (bytes == 0) gzip.input_ended = true;
}

std::size_t MatrixFile::read_gzip(char* data, std::size_t size) {
  Gzip& gzip = *gzip_;
  z_stream& stream = gzip.stream;
  stream.next_out = reinterpret_cast<unsigned char*>(data);
  stream.avail_out = size > UINT_MAX ? UINT_MAX : static_cast<unsigned>(size);
  const unsigned wanted = stream.avail_out;
  const auto damaged = [&](const std::string& reason) {
    return RunError("the gzip archive " + quoted_path(path_) +
                    " is damaged or cut short near byte " + std::to_string(gzip.offset()) + ": " +
                    reason);
  };
  while (stream.avail_out > 0) {
    if (gzip.member_ended) {
      // Joined archives are one archive; anything else after a member is
      // not text of the file.
      while (stream.avail_in < 2 && !gzip.input_ended) fill_gzip_input();
      if (stream.avail_in == 0) break;
      if (!is_gzip_magic(stream.next_in, stream.avail_in)) {
        throw RunError("the gzip archive " + quoted_path(path_) + " has data after its last " +
                       "member, from byte " + std::to_string(gzip.offset() + 1) +
                       ", that are not gzip: the file is damaged, or something was appended");
      }
      inflateReset(&stream);
      gzip.member_ended = false;
    }
    if (stream.avail_in == 0 && !gzip.input_ended) fill_gzip_input();
    if (stream.avail_in == 0) throw damaged("unexpected end of file");
    const int code = inflate(&stream, Z_NO_FLUSH);
    if (code == Z_STREAM_END) {
      gzip.member_ended = true;
    } else if (code == Z_MEM_ERROR) {
      throw std::bad_alloc();
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      throw damaged(stream.msg != nullptr ? stream.msg : "inflate failed");
    }
  }
  return wanted - stream.avail_out;
}

void MatrixFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) != 0) {
    throw RunError("cannot rewind " + quoted_path(path_) + ": " + std::strerror(errno));
  }
  if (gzip_ != nullptr) gzip_->restart();
  at_start_ = true;
}

bool MatrixFile::changed() const {
  struct stat now;
  if (::fstat(fd_, &now) != 0) return true;
  return now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino ||
         now.st_size != opened_.st_size || now.st_mtim.tv_sec != opened_.st_mtim.tv_sec ||
         now.st_mtim.tv_nsec != opened_.st_mtim.tv_nsec;
}

void MatrixFile::close() {
  gzip_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}
