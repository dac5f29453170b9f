#include "io/matrix_text.h"

#include <gtest/gtest.h>

#include <limits>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string matrix_text(const Eigen::MatrixXd& matrix) {
  std::ostringstream out;
  write_matrix_text(out, matrix);
  return out.str();
}

std::string transposed_text(const Eigen::MatrixXd& matrix) {
  std::ostringstream out;
  write_matrix_text_transposed(out, matrix);
  return out.str();
}

Eigen::MatrixXd rows_of(const std::vector<std::vector<double>>& rows) {
  Eigen::MatrixXd matrix(static_cast<Eigen::Index>(rows.size()),
                         rows.empty() ? 0 : static_cast<Eigen::Index>(rows[0].size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      matrix(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(c)) = rows[r][c];
    }
  }
  return matrix;
}

// Expected texts follow printf's %g with precision 6, worked out by hand.
TEST(FormatNumber, FollowsPercentGWithSixDigits) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {3.0, "3"},
      {0.0, "0"},
      {-0.0, "-0"},
      {1e-05, "1e-05"},
      {1.234e-05, "1.234e-05"},
      {0.0001, "0.0001"},
      {0.00012345678, "0.000123457"},
      // Rounds up to 1.00000e-04, so the exponent is -4 and fixed notation
      // applies.
      {9.9999996e-05, "0.0001"},
      {123456.0, "123456"},
      {100000.0, "100000"},
      {1234567.0, "1.23457e+06"},
      // Rounds up to 1.00000e+06: exponent notation although below 10^6.
      {999999.5, "1e+06"},
      {-2.0 / 3.0, "-0.666667"},
      {2.25, "2.25"},
      {-12.125, "-12.125"},
      {1e+100, "1e+100"},
      {-1.5e-300, "-1.5e-300"},
      {1.7976931348623157e308, "1.79769e+308"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kNaN, "nan"},
      {-kNaN, "-nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(format_number(c.value), c.text);
    char buffer[kNumberTextCapacity];
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(format_number(c.value, buffer))),
              c.text);
  }
}

// A locale with a decimal comma must not leak into the files. The test
// builds its own numpunct facet, so it needs no installed locale.
TEST(FormatNumber, IgnoresTheGlobalLocale) {
  struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
  };
  const std::locale previous = std::locale::global(std::locale(std::locale(), new CommaDecimal));
  std::ostringstream out;  // picks up the global locale
  write_matrix_text(out, rows_of({{1234567.0, 0.5}, {2.25, 123456.0}}));
  std::locale::global(previous);
  EXPECT_EQ(out.str(), "1.23457e+06    0.5\n  2.25 123456");
}

TEST(WriteMatrixText, WritesTheWorkedExample) {
  // w = 5, the length of 0.125; the 2.25 of the first column is not measured.
  EXPECT_EQ(matrix_text(rows_of({{1, -0.5, 10}, {2.25, 3, 0.125}})),
            "    1  -0.5    10\n 2.25     3 0.125");
}

TEST(WriteMatrixText, LaysOutEdgeShapes) {
  struct Case {
    const char* name;
    Eigen::MatrixXd matrix;
    std::string text;
  };
  const Case cases[] = {
      {"no rows", Eigen::MatrixXd(0, 3), ""},
      {"no columns", Eigen::MatrixXd(4, 0), ""},
      {"one entry", rows_of({{-0.25}}), "-0.25"},
      // One column: nothing is measured, so nothing is padded.
      {"one column", rows_of({{0.5}, {-12.25}, {3}}), "0.5\n-12.25\n3"},
      // w = 2 from the later columns; the longer first-column entries stick out.
      {"long first column", rows_of({{-123.456, 1, 2}, {0.5, 10, 3}}), "-123.456  1  2\n0.5 10  3"},
      {"one row", rows_of({{1, -0.0, 1e-05}}), "    1    -0 1e-05"},
      {"signs", rows_of({{-kInf, kNaN}, {kInf, -1}}), "-inf nan\ninf  -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matrix_text(c.matrix), c.text);
  }
}

TEST(WriteMatrixText, WritesAVectorOneValuePerLine) {
  Eigen::VectorXd vector(3);
  vector << 1, -0.5, 100;
  std::ostringstream out;
  write_matrix_text(out, vector);
  EXPECT_EQ(out.str(), "1\n-0.5\n100");
}

TEST(WriteMatrixText, WritesTheTransposeLineByColumn) {
  // Stored 2 x 3; written 3 x 2 with line k holding column k. The width is
  // measured on the written second column (-4, 5, 60).
  EXPECT_EQ(transposed_text(rows_of({{1, 2.5, 3}, {-4, 5, 60}})), " 1 -4\n2.5  5\n 3 60");
  EXPECT_EQ(transposed_text(Eigen::MatrixXd(0, 5)), "");
  EXPECT_EQ(transposed_text(rows_of({{0.5, 7, -1}})), "0.5\n7\n-1");
}

TEST(WriteMatrixText, ReadsABlockThroughItsStride) {
  const Eigen::MatrixXd whole = rows_of({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  std::ostringstream stored;
  write_matrix_text(stored, whole.bottomRightCorner(2, 2));
  EXPECT_EQ(stored.str(), "5 6\n8 9");
  std::ostringstream transposed;
  write_matrix_text_transposed(transposed, whole.bottomRightCorner(2, 2));
  EXPECT_EQ(transposed.str(), "5 8\n6 9");
}

// Text longer than one output block must come out whole and in order.
TEST(WriteMatrixText, KeepsLongOutputWholeAcrossBlocks) {
  constexpr int kRows = 3;
  constexpr int kCols = 150000;
  Eigen::MatrixXd matrix(kRows, kCols);
  for (int r = 0; r < kRows; ++r) {
    matrix.row(r).setConstant(0.25 * (r + 1));  // 0.25, 0.5, 0.75
  }
  matrix(1, kCols - 1) = 12.5;  // one wider entry sets w = 4 for all
  const char* values[kRows] = {"0.25", " 0.5", "0.75"};
  std::string expected;
  for (int r = 0; r < kRows; ++r) {
    if (r > 0) expected += '\n';
    for (int c = 0; c < kCols; ++c) {
      if (c > 0) expected += ' ';
      expected += (r == 1 && c == kCols - 1) ? "12.5" : values[r];
    }
  }
  const std::string text = matrix_text(matrix);
  ASSERT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);  // EXPECT_EQ would print megabytes
}

}  // namespace
