#pragma once

// Reads one matrix file of a result directory ("LAM", "Z", ...) as the fit
// writes it: one matrix row per line, values in %g notation separated by
// blanks, with extra blanks on the left of a value for alignment, and one
// newline after the last line. A file holding only that newline is a matrix
// without rows (a fit with no factors left writes "LAM" and "Z" that way).
//
// The reader is strict, because a picture drawn from a damaged or half-written
// file would look plausible: every line must hold the same number of values,
// every field must be a whole number in decimal or exponent notation (the
// spellings "inf", "-inf", "nan" and "-nan" included), and the file must end
// with its newline. Any failure is a PlotError naming the file and the line.

#include <string>
#include <vector>

struct ResultMatrix {
  int rows = 0;
  int cols = 0;
  std::vector<double> values;  // row-major: entry (r, c) is values[r * cols + c]

  double at(int r, int c) const {
    return values[static_cast<std::size_t>(r) * static_cast<std::size_t>(cols) +
                  static_cast<std::size_t>(c)];
  }
};

ResultMatrix read_result_matrix(const std::string& path);

// The whole content of a file of the result directory. Only a regular file
// is read: a FIFO planted at the name would block the read for ever, a
// device might never end. Throws PlotError naming the file.
std::string read_result_file(const std::string& path);
