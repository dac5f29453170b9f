// The matrix reader on any file: the first line of the input is the
// separator keyword, the rest is written to a file and measured and read as
// the program does. A RunError is the expected refusal of a bad file; any
// other exception, a matrix that does not have the measured shape, and every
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
  const std::string sep(text, keyword_end);
  const std::size_t body = keyword_end < size ? keyword_end + 1 : size;
  const std::string& path = input.write(text + body, size - body);
  try {
    MeasuredMatrixFile measured = measure_matrix_file(path, sep);
    const RowMajorMatrixXd Y_TMP = read_matrix_values(measured.file, measured.N, measured.P, sep);
    if (Y_TMP.rows() != measured.N || Y_TMP.cols() != measured.P) std::abort();
  } catch (const RunError&) {
  }
  return 0;
}
