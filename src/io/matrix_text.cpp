#include "io/matrix_text.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace {

// Text is gathered into blocks of about this size before it reaches the
// stream, so a 50 x 60,000 loading matrix goes out in a few dozen writes.
constexpr std::size_t kBlockSize = std::size_t{1} << 20;

// The longest text of one number ("-1.23457e-308"); only sizes a buffer.
constexpr std::size_t kLongestNumberText = 13;

// Where the entries of the written matrix lie in memory: entry (r, c) of the
// text is data[r * row_step + c * col_step]. A transpose is the same storage
// with the two steps swapped, so it is never copied.
struct TextLayout {
  const double* data;
  Eigen::Index rows;
  Eigen::Index cols;
  Eigen::Index row_step;
  Eigen::Index col_step;

  double at(Eigen::Index r, Eigen::Index c) const { return data[r * row_step + c * col_step]; }
};

void write_layout(std::ostream& out, const TextLayout& matrix) {
  if (matrix.rows == 0 || matrix.cols == 0) {
    return;
  }
  const std::size_t count = static_cast<std::size_t>(matrix.rows * matrix.cols);

  // The width is known only after the last entry, so every entry is
  // formatted once into one buffer, in writing order, with its length kept
  // beside it. That holds up to 14 bytes per entry while the matrix is
  // written (42 MB for 50 x 60,000 loadings) and saves a second formatting
  // pass, a third of the writing time.
  std::string texts;
  texts.reserve(count * kLongestNumberText);
  std::vector<unsigned char> lengths(count);
  int width = 0;
  char text[kNumberTextCapacity];
  std::size_t e = 0;
  for (Eigen::Index r = 0; r < matrix.rows; ++r) {
    for (Eigen::Index c = 0; c < matrix.cols; ++c, ++e) {
      const int length = format_number(matrix.at(r, c), text);
      texts.append(text, static_cast<std::size_t>(length));
      lengths[e] = static_cast<unsigned char>(length);
      if (c > 0) {
        width = std::max(width, length);
      }
    }
  }

  std::string block;
  block.reserve(kBlockSize + static_cast<std::size_t>(width) + kNumberTextCapacity + 2);
  const char* next = texts.data();
  e = 0;
  for (Eigen::Index r = 0; r < matrix.rows; ++r) {
    if (r > 0) {
      block.push_back('\n');
    }
    for (Eigen::Index c = 0; c < matrix.cols; ++c, ++e) {
      if (c > 0) {
        block.push_back(' ');
      }
      const int length = lengths[e];
      if (length < width) {
        block.append(static_cast<std::size_t>(width - length), ' ');
      }
      block.append(next, static_cast<std::size_t>(length));
      next += length;
      if (block.size() >= kBlockSize) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        block.clear();
        // A full disk fails every later write too; stop here.
        if (!out) {
          return;
        }
      }
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

int format_number(double value, char* buffer) {
  // to_chars never consults the locale, and with general notation and a
  // precision it produces exactly what %g gives in the "C" locale.
  const std::to_chars_result result =
      std::to_chars(buffer, buffer + kNumberTextCapacity, value, std::chars_format::general, 6);
  return static_cast<int>(result.ptr - buffer);
}

std::string format_number(double value) {
  char text[kNumberTextCapacity];
  return std::string(text, static_cast<std::size_t>(format_number(value, text)));
}

void write_matrix_text(std::ostream& out, const Eigen::Ref<const Eigen::MatrixXd>& matrix) {
  write_layout(out, {matrix.data(), matrix.rows(), matrix.cols(), 1, matrix.outerStride()});
}

void write_matrix_text_transposed(std::ostream& out,
                                  const Eigen::Ref<const Eigen::MatrixXd>& matrix) {
  write_layout(out, {matrix.data(), matrix.cols(), matrix.rows(), matrix.outerStride(), 1});
}
