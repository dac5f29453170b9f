// The matrix reader on any file: the first line of the input is the
// separator keyword, optionally followed by a blank and letters for the
// table's shape (h: header, r: row names, g: genes in lines); the rest is
// written to a file and measured and read as the program does. A RunError is the expected refusal
// of a bad file; any other exception, a matrix that does not have the measured shape, and every
// sanitizer report are faults.
//
// Run with -close_fd_mask=3: the reader's warnings would drown the fuzzer's
// own output.

#include <unistd.h>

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
  const std::string& path = input.write(text + body, size - body);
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
