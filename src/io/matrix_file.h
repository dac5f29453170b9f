#pragma once

// The input file between the reader's two passes, read as a stream of
// bytes: plain text as it is, or a gzip archive (recognised by its first two
// bytes, 0x1f 0x8b, whatever its name) inflated through zlib as it is read,
// so that neither pass holds more than a block of it. Closed when destroyed.

#include <zlib.h>

#include <cstddef>
#include <string>

class MatrixFile {
 public:
  MatrixFile() = default;
  // Takes the open descriptor; a gzip archive is detected here.
  MatrixFile(int fd, std::string path);
  MatrixFile(MatrixFile&& other) noexcept;
  MatrixFile& operator=(MatrixFile&& other) noexcept;
  MatrixFile(const MatrixFile&) = delete;
  MatrixFile& operator=(const MatrixFile&) = delete;
  ~MatrixFile();

  const std::string& path() const { return path_; }
  bool compressed() const { return gz_ != nullptr; }

  // Up to `size` bytes of text; 0 at the end. Throws RunError naming the
  // file (and, for an archive, the byte offset where it is damaged or cut
  // short).
  std::size_t read(char* data, std::size_t size);
  // Back to the first byte of the text, for the second pass.
  void rewind();
  // A failure to close an input file loses nothing and is ignored.
  void close();

 private:
  int fd_ = -1;
  gzFile gz_ = nullptr;
  std::string path_;
};
