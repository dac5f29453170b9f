#pragma once

// The input file between the reader's two passes, read as a stream of
// bytes: plain text as it is, or a gzip archive (recognised by its first two
// bytes, 0x1f 0x8b, whatever its name) inflated through zlib as it is read,
// so that neither pass holds more than a block of it. An archive may hold
// several members one after the other, as gzip writes them when files are
// joined; each is read, and anything after the last that is not a member is
// an error, never silently dropped. A UTF-8 byte order mark at the start of
// the text is skipped. Closed when destroyed.

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/run_error.h"

// Thrown by MatrixFile::read when the stop check asks the read to end.
class ReadStopped : public RunError {
 public:
  explicit ReadStopped(const std::string& path)
      : RunError("stopped while reading \"" + path + "\""), path_(path) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class MatrixFile {
 public:
  MatrixFile() = default;
  // Takes the open descriptor of a regular file. A gzip archive is detected
  // here; xz, bzip2 and zstd archives are refused, with a RunError that says
  // to decompress them first.
  MatrixFile(int fd, std::string path);
  MatrixFile(MatrixFile&& other) noexcept;
  MatrixFile& operator=(MatrixFile&& other) noexcept;
  MatrixFile(const MatrixFile&) = delete;
  MatrixFile& operator=(const MatrixFile&) = delete;
  ~MatrixFile();

  const std::string& path() const { return path_; }
  bool compressed() const { return gzip_ != nullptr; }

  // Asked before every block is read; when it returns true the read throws
  // ReadStopped, so that a signal ends a long read as it ends the fit.
  void set_stop_check(std::function<bool()> stop_requested) {
    stop_requested_ = std::move(stop_requested);
  }

  // Up to `size` bytes of text; 0 at the end. Throws RunError naming the
  // file (and, for an archive, the byte offset where it is damaged, cut
  // short or followed by other data).
  std::size_t read(char* data, std::size_t size);
  // Back to the first byte of the text, for the second pass.
  void rewind();
  // Whether the file is no longer the one opened: another device or inode,
  // another size or another modification time. Between the passes this
  // tells a file edited in place, which the counts alone may not.
  bool changed() const;
  // A failure to close an input file loses nothing and is ignored.
  void close();

 private:
  struct Gzip;
  // Out of line, where Gzip is complete.
  struct GzipDeleter {
    void operator()(Gzip* gzip) const;
  };
  std::size_t read_text(char* data, std::size_t size);
  std::size_t read_plain(char* data, std::size_t size);
  std::size_t read_gzip(char* data, std::size_t size);
  void fill_gzip_input();

  int fd_ = -1;
  std::string path_;
  struct stat opened_ = {};
  std::unique_ptr<Gzip, GzipDeleter> gzip_;
  bool at_start_ = true;
  std::function<bool()> stop_requested_;
};
