#pragma once

// The input matrix: a delimited text file with one sample per line and one
// variable per field. The file is read twice: measure_matrix_file counts the
// fields of the first line (P) and the lines (N) and keeps the file open;
// read_matrix_values then rewinds it and fills Y_TMP (N x P, as in the
// file). The caller writes the run record between the two passes and forms
// the data matrix Y as the transpose of Y_TMP.
//
// Lines end at a newline character; the last line counts without one, and a
// newline at the very end opens no further line; empty lines count. A
// carriage return is an ordinary character. Fields are the pieces between
// single separators ("tab": the tab, "space": the blank); runs are not
// merged, and the piece after the last separator counts only if it is not
// empty. Each field converts as convert_field does; text that is not a
// number, empty fields and the missing fields of a short line read as 0.0,
// and each kind is reported once on standard error with its count and its
// first place.
//
// Refused with a RunError naming the file and, where it applies, the line and
// field (lines and fields counted from 1): a file that cannot be opened (after
// printing "Gene expression file open failed" on standard output), read or
// rewound; an unknown separator keyword (after printing
// "Please specify a valid separator." and an empty line on standard output);
// an empty first line; more lines or fields than fit a 32-bit count; a line
// with more fields than the first; a field that reads as infinity or
// not-a-number; a variable that is 0.0 in every sample; a file that changed
// between the passes.

#include <Eigen/Dense>
#include <string>
#include <vector>

// Y_TMP is row-major: each line fills contiguous memory, and its transpose is
// the column-major P x N data matrix with the same memory order, so forming Y
// is one sequential copy.
using RowMajorMatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// The input file between the two passes; closed when destroyed.
class MatrixFile {
 public:
  MatrixFile() = default;
  MatrixFile(int fd, std::string path);
  MatrixFile(MatrixFile&& other) noexcept;
  MatrixFile& operator=(MatrixFile&& other) noexcept;
  MatrixFile(const MatrixFile&) = delete;
  MatrixFile& operator=(const MatrixFile&) = delete;
  ~MatrixFile();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // A failure to close an input file loses nothing and is ignored.
  void close();

 private:
  int fd_ = -1;
  std::string path_;
};

struct MeasuredMatrixFile {
  MatrixFile file;  // open, to be read by read_matrix_values
  int N = 0;        // lines
  int P = 0;        // fields of the first line
};

MeasuredMatrixFile measure_matrix_file(const std::string& path, const std::string& sep);

// Returns Y_TMP and closes the file.
RowMajorMatrixXd read_matrix_values(MatrixFile& file, int N, int P, const std::string& sep);

// Lines first to first + count - 1 (from 0) of a file measured with N lines,
// for a process that holds only those samples: Y_TMP is count x P, and
// seen_nonzero(c) is 1 when field c holds a non-zero value on one of the
// lines. The lines before the range are only counted, and reading stops
// after the range. Refuses what read_matrix_values refuses, except variables
// that are zero everywhere, which only all the ranges together can tell:
// the caller combines the flags and calls check_nonzero_variables. Closes the
// file.
struct MatrixRows {
  RowMajorMatrixXd Y_TMP;
  std::vector<char> seen_nonzero;
};
MatrixRows read_matrix_rows(
    MatrixFile& file, int N, int P, const std::string& sep, int first, int count);

// Refuses, naming the file, the variables whose flag is 0 (P flags).
void check_nonzero_variables(const std::string& path, const std::vector<char>& seen_nonzero);
