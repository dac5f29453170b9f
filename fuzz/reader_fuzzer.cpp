// The matrix reader on any file: the first line of the input is the
// separator keyword, optionally followed by a blank and letters for the
// table's shape (h: header, r: row names, g: genes in lines) and for the
// file (z: gzip members); the rest is written to a file and measured and
// read as the program does. With z the rest is cut at every byte 0xff into
// pieces, each compressed as a gzip member of its own, and what follows a
// byte 0xfe is appended as it is, after the members: joined archives, empty
// members and data after the last one. Quoted fields come from the text
// itself (the corpus holds write.csv tables). A RunError is the expected refusal
// of a bad file; any other exception, a matrix that does not have the measured shape, and every
// sanitizer report are faults.
//
// Run with -close_fd_mask=3: the reader's warnings would drown the fuzzer's
// own output.

#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/run_error.h"
#include "io/matrix_reader.h"

namespace {

// One file per fuzzing process, rewritten for every input.
class InputFile {
 public:
  InputFile()
      : path_((std::filesystem::temp_directory_path() /
               ("sparsefactor-reader-fuzzer-" + std::to_string(::getpid()) + ".tsv"))
                  .string()) {}
  ~InputFile() { std::remove(path_.c_str()); }
  const std::string& write(const char* data, std::size_t size) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    return path_;
  }

 private:
  std::string path_;
};

// `text` as one gzip member.
std::string gzip_member(const std::string& text) {
  z_stream stream = {};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  std::string member(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(&member[0]);
  stream.avail_out = static_cast<uInt>(member.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  member.resize(stream.total_out);
  deflateEnd(&stream);
  return member;
}

// The pieces of `body` between bytes 0xff as gzip members, then the bytes
// after the first 0xfe as they are.
std::string gzip_members(const std::string& body) {
  const std::size_t raw = body.find('\xfe');
  const std::string members = body.substr(0, raw);
  std::string file;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = members.find('\xff', start);
    file += gzip_member(members.substr(start, cut - start));
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  if (raw != std::string::npos) file += body.substr(raw + 1);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static InputFile input;
  const char* text = reinterpret_cast<const char*>(data);
  std::size_t keyword_end = 0;
  while (keyword_end < size && text[keyword_end] != '\n') ++keyword_end;
  const std::string keyword(text, keyword_end);
  const std::size_t blank = keyword.find(' ');
  const std::string sep = keyword.substr(0, blank);
  const std::string letters = blank == std::string::npos ? "" : keyword.substr(blank + 1);
  TableShape shape;
  shape.header = letters.find('h') != std::string::npos;
  shape.row_names = letters.find('r') != std::string::npos;
  shape.genes_in_lines = letters.find('g') != std::string::npos;
  const std::size_t body = keyword_end < size ? keyword_end + 1 : size;
  std::string bytes(text + body, size - body);
  if (letters.find('z') != std::string::npos) bytes = gzip_members(bytes);
  const std::string& path = input.write(bytes.data(), bytes.size());
  try {
    MeasuredMatrixFile measured = measure_matrix_file(path, sep, shape);
    const int N = measured.N;
    const int P = measured.P;
    const std::size_t genes = measured.names.genes.size();
    const std::size_t samples = measured.names.samples.size();
    if ((genes != 0 && genes != static_cast<std::size_t>(P)) ||
        (samples != 0 && samples != static_cast<std::size_t>(N))) {
      std::abort();
    }
    const Eigen::MatrixXd Y = read_data_matrix(measured);
    if (Y.rows() != P || Y.cols() != N) std::abort();
  } catch (const RunError&) {
  }
  return 0;
}
