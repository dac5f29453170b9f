/*
 * Tests read_result_matrix on small files written into a fresh directory: number formats and
 * padding, the matrix without rows, and the exact message for malformed or missing files. The
 * failure tests go through error_of, which turns the exception into text that can be compared.
 */
#include "plot/result_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "plot/plot_error.h"
#include "support/temp_dir.h"

namespace {

// Returns the PlotError's text, or "no error" when the file is accepted, so a wrongly accepted
// file fails the comparison. Other exception types pass through and fail the test.
std::string error_of(const std::string& path) {
  try {
    read_result_matrix(path);
  } catch (const PlotError& error) {
    return error.what();
  }
  return "no error";
}

TEST(ResultMatrix, ReadsAlignedGeneralNotation) {
  TempDir dir;
  // Right-aligned as the fit writes it, first column wider than the field.
  write_file(dir.file("M"),
             "    1  -0.5    10\n"
             " 2.25     3 0.125\n"
             "1e-05    -0   nan\n"
             " -nan   inf  -inf\n");
  const ResultMatrix m = read_result_matrix(dir.file("M"));
  ASSERT_EQ(m.rows, 4);
  ASSERT_EQ(m.cols, 3);
  EXPECT_EQ(m.at(0, 0), 1.0);
  EXPECT_EQ(m.at(0, 1), -0.5);
  EXPECT_EQ(m.at(0, 2), 10.0);
  EXPECT_EQ(m.at(1, 0), 2.25);
  EXPECT_EQ(m.at(1, 2), 0.125);
  EXPECT_EQ(m.at(2, 0), 1e-05);
  EXPECT_EQ(m.at(2, 1), 0.0);
  // -0.0 == 0.0 holds, so the line above cannot tell whether the sign survived.
  EXPECT_TRUE(std::signbit(m.at(2, 1)));
  // NaN compares unequal even to itself, hence isnan in place of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(m.at(2, 2)));
  EXPECT_TRUE(std::isnan(m.at(3, 0)));
  EXPECT_EQ(m.at(3, 1), INFINITY);
  EXPECT_EQ(m.at(3, 2), -INFINITY);
}

// This is the one accepted file without values: a blank line between rows and a file of zero bytes
// are both errors in the cases below.
TEST(ResultMatrix, LoneNewlineIsAMatrixWithoutRows) {
  TempDir dir;
  write_file(dir.file("M"), "\n");
  const ResultMatrix m = read_result_matrix(dir.file("M"));
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
}

TEST(ResultMatrix, BadFilesNameTheFileAndLine) {
  struct Case {
    const char* content;
    const char* message;  // after the path
  };
  const Case cases[] = {
      {"1 2\n3\n", ":2: 1 values, but line 1 has 2"},
      {"1 2\n3 4 5\n", ":2: 3 values, but line 1 has 2"},
      {"1 abc\n", ":1: field 2 \"abc\" is not a number"},
      {"0.5 2x\n", ":1: field 2 \"2x\" is not a number"},
      {"1,5\n", ":1: field 1 \"1,5\" is not a number"},
      {"1 2\n\n3 4\n", ":2: no values on this line"},
      {"1e999\n", ":1: field 1 \"1e999\" is out of the range of a double"},
      {"1 2\n3 4", ": no newline after the last line (an unfinished or failed write?)"},
      {"", ": empty file (an unfinished or failed write?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    TempDir dir;
    write_file(dir.file("M"), c.content);
    EXPECT_EQ(error_of(dir.file("M")), dir.file("M") + c.message);
  }
}

TEST(ResultMatrix, MissingFileIsAnError) {
  TempDir dir;
  EXPECT_EQ(error_of(dir.file("LAM")),
            dir.file("LAM") + ": cannot open: No such file or directory");
}

}  // namespace
