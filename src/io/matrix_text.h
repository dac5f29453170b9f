#pragma once

// The text form of every number and matrix in the result files.
//
// A number is written as printf's %g with precision 6 in the "C" locale,
// whatever locale the environment sets: 6 significant digits, fixed notation
// for decimal exponents -4 to 5 and exponent notation otherwise, trailing
// zeros dropped, a full stop as the decimal point, no digit grouping. A
// negative zero keeps its minus sign.
//
// A matrix is written row by row, rows separated by one newline and no
// newline after the last one; entries are separated by one blank and
// right-aligned in a field as wide as the longest entry of the second and
// later columns. The first column is not measured, so a longer entry there
// is written whole and sticks out, and a one-column matrix gets no padding.
// A matrix without entries writes nothing.

#include <Eigen/Dense>
#include <ostream>
#include <string>

// Room for any text format_number writes; the longest is 13 characters
// ("-1.23457e-308").
constexpr int kNumberTextCapacity = 32;

// Writes the text of `value` into `buffer`, which holds kNumberTextCapacity
// characters, and returns its length (no terminating null).
int format_number(double value, char* buffer);
std::string format_number(double value);

// Writes `matrix` as stored (a vector is one column, one value per line).
void write_matrix_text(std::ostream& out, const Eigen::Ref<const Eigen::MatrixXd>& matrix);

// Writes the transpose of `matrix` without forming it: line k holds column k.
void write_matrix_text_transposed(std::ostream& out,
                                  const Eigen::Ref<const Eigen::MatrixXd>& matrix);
