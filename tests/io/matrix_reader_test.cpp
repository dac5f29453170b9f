/*
 * Writes tables into temporary directories, reads them back and compares the values, the names,
 * the warnings on standard error and the texts of thrown errors. A read has two steps that must
 * come in this order: measure_matrix_file finds the counts and names, and read_matrix_values,
 * read_matrix_rows or read_data_matrix then takes that result and returns the values. Helpers join
 * the two steps and turn a thrown RunError into its message, so that tables of cases can compare
 * plain text. Later tests set the chunk size and the OpenMP team between or around the steps, and
 * the outcome must not depend on either. Captured output and the team size belong to the whole
 * process, so a test ends its capture and restores the team when it is done.
 */
#include "io/matrix_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <omp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "support/temp_dir.h"

namespace {

// Keeps the counts found by measuring beside the values found by reading, so that a test can hold
// one against the other. Y_TMP has one row for each line of the file, the transpose of the Y that
// read_matrix_rows gives.
struct ReadResult {
  int N = 0;
  int P = 0;
  RowMajorMatrixXd Y_TMP;
};

// The separator goes into both steps, because read_matrix_values gets the file and the counts but
// not the whole measured result. An error from either step passes through to the caller.
ReadResult measure_and_read(const std::string& path, const std::string& sep) {
  MeasuredMatrixFile measured = measure_matrix_file(path, sep);
  ReadResult result;
  result.N = measured.N;
  result.P = measured.P;
  result.Y_TMP = read_matrix_values(measured.file, measured.N, measured.P, sep);
  return result;
}

// The message of the RunError that measuring and reading throw; empty if
// none.
std::string read_error_for_path(const std::string& path, const std::string& sep = "tab") {
  // Both steps run inside one try, so a case need not know which of them refuses the file.
  try {
    measure_and_read(path, sep);
  } catch (const RunError& error) {
    return error.what();
  }
  return "";
}

// The path is made in here and the caller never learns it, so callers compare the part of the
// message that follows the quoted path.
std::string read_error(const std::string& content) {
  TempDir dir;
  write_file(dir.file("y.tsv"), content);
  return read_error_for_path(dir.file("y.tsv"));
}

// An empty `part` is found at position 0 of any text, so an empty expectation would match whatever
// the message says.
bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `values` holds N * P entries, with a 0 for each field a line lacks: "1\t2\n\n3\t4\n" has N = 3
// and P = 2, and its blank line gives the middle pair of 1, 2, 0, 0, 3, 4.
struct FileCase {
  const char* name;
  std::string content;
  std::string sep;
  int N;
  int P;
  std::vector<double> values;  // Y_TMP row by row
};

// The cases fix the rules of splitting: the first line sets P, a separator at the end of a line
// adds no field, and two in a row enclose an empty field that reads as 0. With blanks as
// separators "1\t9 2" is two fields, and the first reads as 1 because the tab ends the number.
TEST(MatrixReader, MeasuresAndReadsLinesAndFields) {
  const FileCase cases[] = {
      {"two lines", "1\t2\t3\n4\t5\t6", "tab", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"trailing newline", "1\t2\t3\n4\t5\t6\n", "tab", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"trailing tab", "1\t2\t3\t\n4\t5\t6\t\n", "tab", 2, 3, {1, 2, 3, 4, 5, 6}},
      {"adjacent tabs", "1\t\t2\t3\n4\t5\t6\t7\n", "tab", 2, 4, {1, 0, 2, 3, 4, 5, 6, 7}},
      {"leading tab", "\t1\n2\t3\n", "tab", 2, 2, {0, 1, 2, 3}},
      {"two blanks", "1  2\n3 4 5\n", "space", 2, 3, {1, 0, 2, 3, 4, 5}},
      {"tab inside a spaced field", "1\t9 2\n3 4\n", "space", 2, 2, {1, 2, 3, 4}},
      {"blank inside a tabbed field", "1 9\t2\n3\t4\n", "tab", 2, 2, {1, 2, 3, 4}},
      {"blank line", "1\t2\n\n3\t4\n", "tab", 3, 2, {1, 2, 0, 0, 3, 4}},
      {"short line", "1\t2\t3\n4\n5\t6\t7\n", "tab", 3, 3, {1, 2, 3, 4, 0, 0, 5, 6, 7}},
      {"exponent with letters", "1e2abc\tabc\t5\n3\t4\t6\n", "tab", 2, 3, {100, 0, 5, 3, 4, 6}},
      {"a line of numbers and text", "gene1\t2\n1\tb\n", "tab", 2, 2, {0, 2, 1, 0}},
      {"carriage returns", "1\t2\r\n3\t4\r\n", "tab", 2, 2, {1, 2, 3, 4}},
      {"forms of numbers", " -0.5\t+0x1p-2\n1.25e1\t.5\n", "tab", 2, 2, {-0.5, 0.25, 12.5, 0.5}},
      {"one line without a newline", "5\t6", "tab", 1, 2, {5, 6}},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("y.tsv"), c.content);
    // Several cases draw warnings on purpose, for an empty field or a short line. They are
    // captured and dropped here, as ReportsFieldsThatReadAsZeroOncePerKind checks their wording.
    testing::internal::CaptureStderr();
    const ReadResult result = measure_and_read(dir.file("y.tsv"), c.sep);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.N, c.N);
    EXPECT_EQ(result.P, c.P);
    // The shape is asserted, not merely expected, because the loops below index Y_TMP by the
    // case's counts and would run outside a smaller matrix.
    ASSERT_EQ(result.Y_TMP.rows(), c.N);
    ASSERT_EQ(result.Y_TMP.cols(), c.P);
    for (int r = 0; r < c.N; ++r) {
      for (int col = 0; col < c.P; ++col) {
        // Line r starts at entry r * P of the list: with P = 3, row 1, column 2 is entry 5.
        EXPECT_EQ(result.Y_TMP(r, col), c.values[static_cast<std::size_t>(r * c.P + col)])
            << "row " << r << ", column " << col;
      }
    }
  }
}

TEST(MatrixReader, TransposeGivesVariablesByRows) {
  TempDir dir;
  write_file(dir.file("y.tsv"), "1\t2\t3\n4\t5\t6\n");
  const ReadResult result = measure_and_read(dir.file("y.tsv"), "tab");
  // Lines are samples, so they become columns here: the 6 at Y_TMP(1, 2), the third field of the
  // second line, moves to Y(2, 1).
  const Eigen::MatrixXd Y = result.Y_TMP.transpose();
  ASSERT_EQ(Y.rows(), 3);
  ASSERT_EQ(Y.cols(), 2);
  EXPECT_EQ(Y(0, 0), 1);
  EXPECT_EQ(Y(1, 0), 2);
  EXPECT_EQ(Y(2, 0), 3);
  EXPECT_EQ(Y(2, 1), 6);
}

// Lines that cross the boundaries of the read blocks, and lines longer than
// a block, must read as if the file were one piece.
TEST(MatrixReader, ReadsLinesAcrossAndBeyondReadBlocks) {
  // The cases hold 600,000 and 750,000 values, most of them seven bytes or more with their
  // separator. In the second, a single line of 250,000 fields takes about 2 MB, and the text ends
  // without a newline.
  const struct {
    const char* name;
    int N;
    int P;
    bool final_newline;
  } cases[] = {
      {"many lines", 200, 3000, true},
      {"lines longer than a block", 3, 250000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Values r + (c + 1) / 4 are exact in binary and vary in width.
    std::string content;
    char text[32];
    for (int r = 0; r < c.N; ++r) {
      for (int col = 0; col < c.P; ++col) {
        // Two decimals print any multiple of 0.25 exactly, so the text must read back as the very
        // double that the check computes: r = 1, col = 2 is written as 1.75.
        std::snprintf(text, sizeof text, "%s%.2f", col == 0 ? "" : "\t", r + (col + 1) / 4.0);
        content += text;
      }
      if (r + 1 < c.N || c.final_newline) content += '\n';
    }
    // Guards the premise of the test: if a change to the counts or the number format shrank the
    // text, there might be no block boundary left to cross.
    ASSERT_GT(content.size(), std::size_t{3} << 20);
    TempDir dir;
    write_file(dir.file("y.tsv"), content);
    const ReadResult result = measure_and_read(dir.file("y.tsv"), "tab");
    ASSERT_EQ(result.N, c.N);
    ASSERT_EQ(result.P, c.P);
    // Mismatches are added up and compared once, since one expectation for each value could print
    // hundreds of thousands of failures.
    int wrong = 0;
    for (int r = 0; r < c.N; ++r) {
      for (int col = 0; col < c.P; ++col) {
        wrong += result.Y_TMP(r, col) == r + (col + 1) / 4.0 ? 0 : 1;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

// Files of every kind of field, with lines of every length around the reader's
// blocks of 64 bytes and separators at their starts and ends, read as
// splitting each line by hand and converting each field with strtod does.
TEST(MatrixReader, ReadsEveryFieldAsTheCLibraryDoes) {
  // Plain decimals stand beside exponents, a hexadecimal value, 18 digits, text and nothing at
  // all, so that neighbouring fields of a line need different ways of reading. -1e150 is large,
  // but its square, 1e300, summed over at most 40 * 30 values is still finite, so a file is not
  // too large for the fit.
  const char* const kinds[] = {"-0.0635425",
                               "12.5",
                               "-0",
                               "7",
                               "0.000123457",
                               "1.5e-05",
                               "+2.25",
                               "-.5",
                               "5.",
                               "1234567.1234567",
                               "-1.23456789012345678",
                               "x",
                               "1,5",
                               "3\r",
                               "",
                               "00012",
                               "-1e150",
                               "0x1.8p1",
                               "98765432109876543"};
  const int kinds_count = static_cast<int>(sizeof kinds / sizeof kinds[0]);
  // Naming the "C" locale keeps the decimal point whatever locale the process runs in. Static
  // storage lets is_number below use it without capturing it.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // The seed is fixed, so that with the same standard library the file number in a failure's trace
  // stands for the same content on the next run.
  std::mt19937 generator(20261222);
  const auto pick = [&generator](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(generator);
  };
  // A number and nothing but white space after it.
  const auto is_number = [](const std::string& field) {
    char* end = nullptr;
    strtod_l(field.c_str(), &end, c_locale);
    // strtod_l leaves `end` at the start when it finds no number, as for "x" and for the empty
    // field.
    if (end == field.c_str()) return false;
    while (*end == ' ' || *end == '\r') ++end;
    // Text left over makes it no number here: "1,5" stops at the comma and fails, while "3\r"
    // passes because the carriage return has been skipped.
    return *end == '\0';
  };
  for (const char* sep : {"tab", "space"}) {
    for (int file = 0; file < 20; ++file) {
      SCOPED_TRACE(std::string(sep) + " file " + std::to_string(file));
      const char separator = std::string(sep) == "tab" ? '\t' : ' ';
      const int P = pick(1, 40);
      const int N = pick(1, 30);
      std::string content;
      std::vector<std::vector<std::string>> lines;
      for (int r = 0; r < N; ++r) {
        // The first line holds P fields, the last one not empty so that it
        // counts; later lines may be short.
        const int fields = r == 0 ? P : pick(0, P);
        std::vector<std::string> line;
        // A line or a column without a number is refused: the first line
        // holds only numbers, and every other line at least one.
        for (int c = 0; c < fields; ++c) {
          std::string field = kinds[pick(0, kinds_count - 1)];
          while (r == 0 && !is_number(field)) field = kinds[pick(0, kinds_count - 1)];
          line.push_back(field);
        }
        // This asks for more than the reader does, which also takes a line of nothing but "1,5";
        // such a line gets a 7 here too. A line with no fields stays empty, because an empty line
        // is data.
        if (fields > 0 && std::none_of(line.begin(), line.end(), is_number)) line[0] = "7";
        for (int c = 0; c < fields; ++c) {
          content += (c == 0 ? "" : std::string(1, separator)) + line[static_cast<std::size_t>(c)];
        }
        // A trailing separator adds no field after a non-empty last one.
        if (fields > 0 && !line.back().empty() && pick(0, 3) == 0) content += separator;
        // `lines` is the reference for the values below. It holds the fields alone, so a trailing
        // separator in the text must leave no trace in the result.
        lines.push_back(line);
        // The last line may go without a newline, unless it is empty.
        if (r + 1 < N || fields == 0 || pick(0, 1) == 0) content += '\n';
      }
      TempDir dir;
      write_file(dir.file("y.txt"), content);
      testing::internal::CaptureStderr();
      MeasuredMatrixFile measured = measure_matrix_file(dir.file("y.txt"), sep);
      ASSERT_EQ(measured.N, N);
      ASSERT_EQ(measured.P, P);
      // Asks for the whole file as one block. The result has variables in rows and samples in
      // columns, hence Y(c, r) below.
      const MatrixRows rows = read_matrix_rows(measured, 0, N);
      testing::internal::GetCapturedStderr();
      int wrong = 0;
      for (int r = 0; r < N; ++r) {
        for (int c = 0; c < P; ++c) {
          const std::size_t at = static_cast<std::size_t>(c);
          // A field beyond the end of a short line is taken as "", which strtod_l turns into 0.0,
          // the value the reader must give a missing field.
          const std::string field = at < lines[r].size() ? lines[r][at] : "";
          const double expected = strtod_l(field.c_str(), nullptr, c_locale);
          const double actual = rows.Y(c, r);
          // Comparing bits makes "-0" come back as minus zero, which == would not tell from 0.
          // `wrong` goes up at each mismatch, but messages stop after five in a file.
          if (std::memcmp(&actual, &expected, sizeof actual) != 0 && ++wrong <= 5) {
            ADD_FAILURE() << "line " << r + 1 << ", field " << c + 1 << " \"" << field
                          << "\": " << actual << " vs " << expected;
          }
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST(MatrixReader, ReportsFieldsThatReadAsZeroOncePerKind) {
  TempDir dir;
  write_file(dir.file("y.tsv"),
             "id\t1\t2\n"
             "3\t\t4\n"
             "5\n"
             "6\t7\t8,5\n"
             "\n"
             "x\t2\t3\r\n"
             "1\t 2\t3 \n");
  testing::internal::CaptureStderr();
  const ReadResult result = measure_and_read(dir.file("y.tsv"), "tab");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.Y_TMP(3, 2), 8.0);
  const std::string file = "sparsefactor: warning: \"" + dir.file("y.tsv") + "\": ";
  // Standard error is compared whole, which also fixes the order of the four kinds, the singular
  // and plural wording, and that nothing else is printed.
  EXPECT_EQ(err,
            file + "2 fields are not numbers and read as 0.0 (first: line 1, field 1, \"id\")\n" +
                file + "1 field is empty and read as 0.0 (first: line 2, field 2)\n" + file +
                "2 lines have fewer fields than the first; 5 missing fields read as 0.0 (first: "
                "line 3, field 2)\n" +
                file +
                "1 field has text after the number, which is ignored (first: line 4, field 3, "
                "\"8,5\")\n");
}

// A minus sign, an exponent, a zero and CR LF line ends are ordinary, so none of them may be taken
// for text after a number.
TEST(MatrixReader, StaysQuietAboutCleanFiles) {
  TempDir dir;
  write_file(dir.file("y.tsv"), "1\t-2\t3e-1\r\n0\t5\t6\r\n");
  testing::internal::CaptureStderr();
  measure_and_read(dir.file("y.tsv"), "tab");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Lines and fields are counted from 1 in the messages. "3\t4\t5\t" has 3 fields, because its last
// tab adds none. A variable whose values are 0 and -0 counts as zero in every sample. Of the 8
// zero variables, the first five are listed (2, 3, 5, 6 and 7) and the other three are only
// counted.
TEST(MatrixReader, RefusesFilesThatCannotBeFitted) {
  const struct {
    const char* name;
    std::string content;
    std::string message;  // after the quoted path
  } cases[] = {
      {"more fields than the first line",
       "1\t2\n3\t4\t5\t\n",
       " line 2 has 3 fields, more than the 2 of the first line"},
      {"infinity", "1\t2\ninf\t4\n", " line 2, field 1: \"inf\" reads as infinity"},
      {"out of range", "1\t2\n3\t-1e999\n", " line 2, field 2: \"-1e999\" reads as infinity"},
      {"not-a-number", "1\tnan(7)\n3\t4\n", " line 1, field 2: \"nan(7)\" reads as not-a-number"},
      {"zero variable",
       "1\t0\t2\n3\t-0\t4\n",
       ": 1 variable is 0.0 in every sample (field 2); such a variable has no residual variance"},
      {"zero variables",
       "1\t0\t0\t1\t0\t0\t0\t0\t0\t0\n1\t0\t0\t1\t0\t0\t0\t0\t0\t0\n",
       ": 8 variables are 0.0 in every sample (fields 2, 3, 5, 6, 7 and 3 more)"},
      {"empty file", "", " is empty: there is no variable to fit"},
      {"empty first line", "\n1\t2\n", " line 1 is empty"},
      {"one value", "5\n", " holds a single value: one gene in one sample is too small to fit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = read_error(c.content);
    EXPECT_TRUE(contains(message, c.message)) << message;
    // rfind with start position 0 can match only at the very beginning, so this demands that the
    // message open with the quoted path.
    EXPECT_EQ(message.rfind("\"", 0), 0u) << message;
  }
}

// One failure speaks in two places: a fixed sentence goes to standard output, and the detail with
// the system's reason goes into the RunError. Both are compared whole, so a change to either shows
// here.
TEST(MatrixReader, PrintsTheOpenFailureMessageAndRefuses) {
  TempDir dir;
  testing::internal::CaptureStdout();
  std::string message;
  try {
    measure_matrix_file(dir.file("missing.tsv"), "tab");
  } catch (const RunError& error) {
    message = error.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Gene expression file open failed\n");
  EXPECT_EQ(message,
            "cannot open --y file \"" + dir.file("missing.tsv") + "\": No such file or directory");
}

// The file exists and can be opened, so the refusal is about the separator alone. Separators are
// given by name, not as the character itself.
TEST(MatrixReader, PrintsTheSeparatorMessageAndRefuses) {
  TempDir dir;
  write_file(dir.file("y.tsv"), "1,2\n");
  testing::internal::CaptureStdout();
  std::string message;
  try {
    measure_matrix_file(dir.file("y.tsv"), "semicolon");
  } catch (const RunError& error) {
    message = error.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Please specify a valid separator.\n\n");
  EXPECT_EQ(message, "--sep \"semicolon\" is not a separator: use \"tab\", \"space\" or \"comma\"");
}

TEST(MatrixReader, RefusesInputsThatCannotBeReadTwice) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // On Linux an open descriptor has a path here, so the pipe can go through the same call as a
  // file. It opens, but it cannot be rewound for the second pass, and "Illegal seek" is the
  // system's text for that.
  const std::string pipe_path = "/proc/self/fd/" + std::to_string(ends[0]);
  EXPECT_TRUE(contains(read_error_for_path(pipe_path), "twice: Illegal seek"));
  close(ends[0]);
  close(ends[1]);
}

// The last two cases keep the number of lines, the number of fields and the 8 bytes of the file,
// so counting again would not reveal them; the modification time does.
TEST(MatrixReader, RefusesAFileThatChangedBetweenThePasses) {
  const struct {
    const char* name;
    std::string second;
  } cases[] = {
      {"more lines", "1\t2\n3\t4\n5\t6\n"},
      {"fewer lines", "1\t2\n"},
      // In place: the counts stay, the names of the first pass would go to
      // other values.
      {"lines reordered", "3\t4\n1\t2\n"},
      {"a value edited", "1\t2\n3\t9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("y.tsv");
    write_file(path, "1\t2\n3\t4\n");
    struct stat measured_at;
    // The times are taken before measuring, so that the later date set below is reckoned from the
    // content that was measured.
    ASSERT_EQ(stat(path.c_str(), &measured_at), 0);
    MeasuredMatrixFile measured = measure_matrix_file(path, "tab");
    // Rewritten in place, as an editor or a script that writes over the
    // file does; the file clock may not have moved since the first write,
    // so the edit is dated a second later, as a real one would be.
    std::FILE* out = std::fopen(path.c_str(), "r+");
    ASSERT_NE(out, nullptr);
    std::fwrite(c.second.data(), 1, c.second.size(), out);
    std::fclose(out);
    // Mode "r+" writes over the old bytes without cutting the file, so after the shorter text
    // "1\t2\n" the old second line would still be there. This gives the file exactly the new
    // length.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.second.size())), 0);
    const struct timespec times[2] = {
        measured_at.st_atim, {measured_at.st_mtim.tv_sec + 1, measured_at.st_mtim.tv_nsec}};
    // This must come after the writing, the closing and the truncation, as those can set the
    // modification time themselves. The access time is put back to its earlier value, and the
    // modification time moves on by one second.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    try {
      read_matrix_values(measured.file, measured.N, measured.P, "tab");
      ADD_FAILURE() << "accepted";
    } catch (const RunError& error) {
      EXPECT_EQ(
          std::string(error.what()),
          "\"" + path + "\" changed while it was read: it was modified after it was measured");
    }
  }
}

}  // namespace

namespace {

// A block of lines, as a process holding only some samples reads it: its
// rows only, errors named by the file's own line numbers, and the flags of
// the variables seen non-zero in the block.
TEST(MatrixReader, ReadsABlockOfLines) {
  TempDir dir;
  const std::string path = dir.file("block.tsv");
  // The last line has no newline, so the case that reads it alone has to stop at the end of the
  // file.
  write_file(path, "1\t0\t5\n2\t0\t0\n3\t4\t0\n6\t7\t8");
  // `first` counts lines from 0. `seen_nonzero` has one flag for each of the 3 variables, even
  // when the block holds no lines.
  struct Case {
    int first;
    int count;
    std::vector<double> values;  // row by row
    std::vector<char> seen_nonzero;
  };
  const Case cases[] = {
      {0, 2, {1, 0, 5, 2, 0, 0}, {1, 0, 1}},
      {1, 2, {2, 0, 0, 3, 4, 0}, {1, 1, 0}},
      {3, 1, {6, 7, 8}, {1, 1, 1}},
      {0, 0, {}, {0, 0, 0}},
      {2, 0, {}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("first " + std::to_string(c.first) + ", count " + std::to_string(c.count));
    MeasuredMatrixFile measured = measure_matrix_file(path, "tab");
    ASSERT_EQ(measured.N, 4);
    const MatrixRows rows = read_matrix_rows(measured, c.first, c.count);
    ASSERT_EQ(rows.Y.rows(), 3);
    ASSERT_EQ(rows.Y.cols(), c.count);
    for (int e = 0; e < static_cast<int>(c.values.size()); ++e) {
      // The list runs line by line, and each line is a column of Y with 3 rows. Entry 4 is
      // therefore row 4 % 3 = 1 of column 4 / 3 = 1.
      EXPECT_EQ(rows.Y(e % 3, e / 3), c.values[static_cast<std::size_t>(e)]) << e;
    }
    EXPECT_EQ(rows.seen_nonzero, c.seen_nonzero);
  }

  write_file(path, "1\t2\n3\t4\n5\tinf\n7\t8\n");
  MeasuredMatrixFile measured = measure_matrix_file(path, "tab");
  std::string message;
  try {
    read_matrix_rows(measured, 2, 2);
  } catch (const RunError& error) {
    message = error.what();
  }
  EXPECT_NE(message.find("line 3, field 2"), std::string::npos) << message;
}

// --- Tables with names, genes in lines, commas and gzip ---------------------------------------

// `text` compressed as gzip into `path`.
void write_gzip(const std::string& path, const std::string& text) {
  gzFile gz = gzopen(path.c_str(), "wb");
  // An assertion returns from this helper alone, which is why it returns void; the test that
  // called it goes on.
  ASSERT_NE(gz, nullptr);
  // gzwrite returns the number of uncompressed bytes it took, so it is compared with the length of
  // the text. For an empty text both are 0.
  ASSERT_EQ(gzwrite(gz, text.data(), static_cast<unsigned>(text.size())),
            static_cast<int>(text.size()));
  // gzclose writes what is still buffered and the checksum at the end of the archive, so the file
  // is complete only after this call.
  ASSERT_EQ(gzclose(gz), Z_OK);
}

struct TableRead {
  Eigen::MatrixXd Y;
  TableNames names;
};

// Names come from the measuring step and values from the second. The names are copied first, so
// they do not depend on what the read leaves in `measured`.
TableRead read_table(const std::string& path, const std::string& sep, const TableShape& shape) {
  MeasuredMatrixFile measured = measure_matrix_file(path, sep, shape);
  TableRead table;
  table.names = measured.names;
  table.Y = read_data_matrix(measured);
  return table;
}

// The OpenMP team's size while it lives, restored after.
class TeamSize {
 public:
  // The initializer stores the old size before the body sets the new one; in the other order the
  // new size would be saved and the old one lost.
  explicit TeamSize(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
  // Running in a destructor, this also restores the size when a failed assertion leaves the test
  // early.
  ~TeamSize() { omp_set_num_threads(saved_); }
  // A copy would restore the size a second time, perhaps over a setting made in between.
  TeamSize(const TeamSize&) = delete;
  TeamSize& operator=(const TeamSize&) = delete;

 private:
  int saved_;
};

// A file of many small chunks, whose lines the team shares, reads as one
// pass over its lines in turn would: the same values, the same counts and
// first places of the fields that read as 0.0 (the first of each kind well
// after the first chunk, and more of it in later ones), and, of two
// malformed lines near the end, the first named; plain or gzip, and for a
// range of the samples too.
TEST(MatrixReader, ReadsChunksOnAnyTeamAsOnePassInTurn) {
  constexpr int kLines = 1000;
  constexpr int kFields = 100;
  // Line l (from 1), field f (from 1) holds l + f / 4, exact in binary,
  // unless it is one of these.
  const auto special = [](int l, int f) -> const char* {
    // Null means the regular value, while "" is an empty field, so callers test the pointer before
    // they look at the text.
    if ((l == 333 || l == 334) && f == 2) return "";
    if (l == 700 && f == 5) return "abc";
    if (l == 900 && f == 7) return "xyz";
    if ((l == 801 || l == 802) && f == 10) return "1,5";
    return nullptr;
  };
  const auto expected = [&](int l, int f) {
    const char* text = special(l, f);
    if (l == 555 && f > kFields - 2) return 0.0;
    if (text == nullptr) return l + f / 4.0;
    // Of the special texts only "1,5" starts with a number, and it reads as 1. For the empty text,
    // text[0] is its closing null character, which gives 0.0 like the words.
    return text[0] == '1' ? 1.0 : 0.0;
  };
  const auto file_text = [&](int extra_field_line_a, int extra_field_line_b) {
    std::string content;
    char text[32];
    for (int l = 1; l <= kLines; ++l) {
      // Line 555 is two fields short.
      const int fields = l == 555 ? kFields - 2 : kFields;
      for (int f = 1; f <= fields; ++f) {
        const char* field = special(l, f);
        if (field == nullptr) {
          std::snprintf(text, sizeof text, "%.2f", l + f / 4.0);
          field = text;
        }
        if (f > 1) content += '\t';
        content += field;
      }
      // Makes a line of 101 fields. Lines count from 1, so a caller that passes 0 twice gets a
      // file without one.
      if (l == extra_field_line_a || l == extra_field_line_b) content += "\t1";
      content += '\n';
    }
    return content;
  };
  TempDir dir;
  const std::string plain = dir.file("y.tsv");
  const std::string gzip = dir.file("y.tsv.gz");
  const std::string malformed = dir.file("malformed.tsv");
  write_file(plain, file_text(0, 0));
  write_gzip(gzip, file_text(0, 0));
  write_file(malformed, file_text(950, 990));
  constexpr std::size_t kChunk = 64 << 10;
  // More than 524,288 bytes, so the file splits into over eight chunks and the special lines, 333
  // to 900, are spread over several of them.
  ASSERT_GT(read_file(plain).size(), 8 * kChunk);

  // One text serves each team size and both the plain and the compressed file; nothing but the
  // path may differ.
  const auto warnings = [](const std::string& path) {
    const std::string file = "sparsefactor: warning: \"" + path + "\": ";
    return file + "2 fields are not numbers and read as 0.0 (first: line 700, field 5, \"abc\")\n" +
           file + "2 fields are empty and read as 0.0 (first: line 333, field 2)\n" + file +
           "1 line has fewer fields than the first; 2 missing fields read as 0.0 (first: line "
           "555, field 99)\n" +
           file +
           "2 fields have text after the number, which is ignored (first: line 801, field 10, "
           "\"1,5\")\n";
  };
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Lives to the end of the loop body, so the whole read, the range and the malformed file below
    // are read by a team of this size.
    const TeamSize team(threads);
    for (const std::string& path : {plain, gzip}) {
      SCOPED_TRACE(path);
      MeasuredMatrixFile measured = measure_matrix_file(path, "tab");
      // Has to be set between the two steps: it belongs to the measured result, and the read that
      // follows takes it from there.
      measured.chunk_bytes = kChunk;
      testing::internal::CaptureStderr();
      const Eigen::MatrixXd Y = read_data_matrix(measured);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), warnings(path));
      ASSERT_EQ(Y.rows(), kFields);
      ASSERT_EQ(Y.cols(), kLines);
      int wrong = 0;
      for (int l = 1; l <= kLines; ++l) {
        for (int f = 1; f <= kFields; ++f) wrong += Y(f - 1, l - 1) == expected(l, f) ? 0 : 1;
      }
      EXPECT_EQ(wrong, 0);
    }

    // Samples 400 to 699 (lines 401 to 700): only line 555's warning and line 700's.
    MeasuredMatrixFile measured = measure_matrix_file(plain, "tab");
    measured.chunk_bytes = kChunk;
    testing::internal::CaptureStderr();
    const MatrixRows rows = read_matrix_rows(measured, 400, 300);
    const std::string file = "sparsefactor: warning: \"" + plain + "\": ";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              file +
                  "1 field is not a number and read as 0.0 (first: line 700, field 5, "
                  "\"abc\")\n" +
                  file +
                  "1 line has fewer fields than the first; 2 missing fields read as 0.0 (first: "
                  "line 555, field 99)\n");
    ASSERT_EQ(rows.Y.cols(), 300);
    int wrong = 0;
    for (int j = 0; j < 300; ++j) {
      for (int f = 1; f <= kFields; ++f) wrong += rows.Y(f - 1, j) == expected(401 + j, f) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0);

    MeasuredMatrixFile bad = measure_matrix_file(malformed, "tab");
    bad.chunk_bytes = kChunk;
    std::string message;
    try {
      read_data_matrix(bad);
    } catch (const RunError& error) {
      message = error.what();
    }
    EXPECT_EQ(message,
              "\"" + malformed + "\" line 950 has 101 fields, more than the 100 of the first line");
  }
}

// The values go straight into Y, which is not filled first, so every entry
// must be written by the pass: the last chunk's lines, the missing fields of
// a short last line (read as 0.0), a last line with and without a final
// newline, and samples in lines as well as genes in lines (a line is then a
// row of Y, its fields P apart). Y is allocated where a freed buffer of 7.5s
// of its size lay, so an entry left unwritten shows.
TEST(MatrixReader, FillsEveryEntryOfYUpToTheLastChunk) {
  constexpr int kLines = 37;
  constexpr int kFields = 50;
  // The short last line lacks 50 - 20 = 30 fields, from field 21 on, which are the numbers the
  // expected warning states.
  constexpr int kShortFields = 20;
  const struct {
    const char* name;
    bool final_newline;
    bool short_last_line;
    bool gzip;
    bool genes_in_lines;
  } cases[] = {
      {"plain, final newline", true, false, false, false},
      {"plain, no final newline", false, false, false, false},
      {"short last line, final newline", true, true, false, false},
      {"short last line, no final newline", false, true, false, false},
      {"gzip, short last line, no final newline", false, true, true, false},
      {"genes in lines, short last line", false, true, false, true},
      {"genes in lines, gzip, short last line", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    char field[32];
    for (int l = 1; l <= kLines; ++l) {
      const int fields = c.short_last_line && l == kLines ? kShortFields : kFields;
      for (int f = 1; f <= fields; ++f) {
        std::snprintf(field, sizeof field, f == 1 ? "%.2f" : "\t%.2f", l + f / 4.0);
        text += field;
      }
      if (l < kLines || c.final_newline) text += '\n';
    }
    TempDir dir;
    const std::string path = dir.file("y");
    if (c.gzip) {
      write_gzip(path, text);
    } else {
      write_file(path, text);
    }
    TableShape shape;
    shape.genes_in_lines = c.genes_in_lines;
    for (const int threads : {1, 3}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const TeamSize team(threads);
      MeasuredMatrixFile measured = measure_matrix_file(path, "tab", shape);
      // Chunks of a few lines, the last one holding less than a line.
      measured.chunk_bytes = 1000;
      // Over 10,000 bytes in chunks of 1000 give more than ten chunks, so a team of three has
      // several for each thread.
      ASSERT_GT(text.size(), 10 * measured.chunk_bytes);
      { const std::vector<double> freed(kLines * kFields, 7.5); }
      testing::internal::CaptureStderr();
      const Eigen::MatrixXd Y = read_data_matrix(measured);
      const std::string warnings = testing::internal::GetCapturedStderr();
      EXPECT_EQ(warnings,
                c.short_last_line ? "sparsefactor: warning: \"" + path +
                                        "\": 1 line has fewer fields than the first; 30 missing "
                                        "fields read as 0.0 (first: line 37, field 21)\n"
                                  : "");
      // Y is 50 by 37 or 37 by 50 depending on the layout, but it has 1850 entries either way, so
      // one check serves both.
      ASSERT_EQ(Y.size(), kLines * kFields);
      int wrong = 0;
      for (int l = 1; l <= kLines; ++l) {
        for (int f = 1; f <= kFields; ++f) {
          const double expected =
              c.short_last_line && l == kLines && f > kShortFields ? 0.0 : l + f / 4.0;
          const double value = c.genes_in_lines ? Y(l - 1, f - 1) : Y(f - 1, l - 1);
          wrong += value == expected ? 0 : 1;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

// One matrix of 2 genes and 3 samples in every layout the reader takes; each
// gives the same Y, and the same names wherever the file has them.
TEST(MatrixReader, EveryLayoutGivesTheSameMatrixAndNames) {
  // A TableShape with nothing set means samples in lines and no names, as the first case uses it.
  // Each shape here sets just what differs from that.
  TableShape samples_named;
  samples_named.header = true;
  samples_named.row_names = true;
  TableShape genes_named = samples_named;
  genes_named.genes_in_lines = true;
  TableShape genes_plain;
  genes_plain.genes_in_lines = true;
  // A header may have one field fewer than the data lines or the same number. In the second case
  // its first field is a corner cell, so "id", or the empty quoted field of write.csv, must not
  // turn up among the names.
  const struct {
    const char* name;
    std::string text;
    std::string sep;
    TableShape shape;
    bool gzip;
    bool named;
  } cases[] = {
      {"samples in lines", "1\t2\n3\t4\n5\t6\n", "tab", TableShape(), false, false},
      {"genes in lines", "1\t3\t5\n2\t4\t6\n", "tab", genes_plain, false, false},
      {"header one short (write.table)",
       "g1\tg2\ns1\t1\t2\ns2\t3\t4\ns3\t5\t6\n",
       "tab",
       samples_named,
       false,
       true},
      {"header with a corner cell",
       "id\tg1\tg2\ns1\t1\t2\ns2\t3\t4\ns3\t5\t6",
       "tab",
       samples_named,
       false,
       true},
      {"genes in lines, write.csv",
       "\"\",\"s1\",\"s2\",\"s3\"\r\n\"g1\",1,3,5\r\n\"g2\",2,4,6\r\n",
       "comma",
       genes_named,
       false,
       true},
      {"genes in lines, gzip",
       "s1\ts2\ts3\ng1\t1\t3\t5\ng2\t2\t4\t6\n",
       "tab",
       genes_named,
       true,
       true},
      {"samples in lines, gzip", "1\t2\n3\t4\n5\t6\n", "tab", TableShape(), true, false},
  };
  // Filled row by row, so g1 is 1, 3, 5 and g2 is 2, 4, 6. The first text lists the same values
  // sample by sample, as 1 2, 3 4 and 5 6.
  Eigen::MatrixXd expected(2, 3);
  expected << 1, 3, 5,  //
      2, 4, 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("table");
    if (c.gzip) {
      write_gzip(path, c.text);
    } else {
      write_file(path, c.text);
    }
    testing::internal::CaptureStderr();
    const TableRead table = read_table(path, c.sep, c.shape);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(table.Y, expected);
    const std::vector<std::string> genes = {"g1", "g2"};
    const std::vector<std::string> samples = {"s1", "s2", "s3"};
    // A file without names must give empty lists, not names made up from positions.
    EXPECT_EQ(table.names.genes, c.named ? genes : std::vector<std::string>());
    EXPECT_EQ(table.names.samples, c.named ? samples : std::vector<std::string>());
  }
}

TEST(MatrixReader, RefusesDamagedArchivesAndBadNames) {
  TableShape named;
  named.header = true;
  named.row_names = true;
  TableShape genes_named = named;
  genes_named.genes_in_lines = true;
  const std::string table = "s1\ts2\tg3\ng1\t1\t2\t3\ng2\t4\t5\t6\n";
  // Places in the messages are those of the file, not positions among the names: with the corner
  // cell "id" the repeated s1 stands in fields 2 and 3, and without one in fields 1 and 2. For a
  // bad value the message adds the gene and the sample when the file names them.
  const struct {
    const char* name;
    std::string text;
    TableShape shape;
    std::string message;  // how the message starts, after the quoted path
  } cases[] = {
      {"repeated gene",
       "s1\ts2\ng1\t1\t2\ng2\t3\t4\ng1\t5\t6\n",
       genes_named,
       " line 4, field 1: the name \"g1\" is repeated (first at line 2, field 1)"},
      {"repeated sample",
       "id\ts1\ts1\ng1\t1\t2\n",
       genes_named,
       " line 1, field 3: the name \"s1\" is repeated (first at line 1, field 2)"},
      {"repeated sample, no corner cell",
       "s1\ts1\ng1\t1\t2\n",
       genes_named,
       " line 1, field 2: the name \"s1\" is repeated (first at line 1, field 1)"},
      {"empty name", "s1\ts2\n\t1\t2\n", genes_named, " line 2, field 1: the name is empty"},
      {"header two fields too many",
       "a\tb\tc\td\te\ng1\t1\t2\n",
       named,
       ": the header (line 1) has 5 fields, but the first data line has 3 fields; the header "
       "must have 2 or 3 (with a corner cell)"},
      {"not-a-number with names",
       "s1\ts2\ng1\t1\tNaN\n",
       genes_named,
       " line 2, field 3 (gene \"g1\", sample \"s2\"): \"NaN\" reads as not-a-number"},
      {"no data line", "s1\ts2\n", genes_named, " has a header line and no data line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.file("t.tsv"), c.text);
    std::string message;
    try {
      read_table(dir.file("t.tsv"), "tab", c.shape);
    } catch (const RunError& error) {
      message = error.what();
    }
    EXPECT_EQ(message.rfind("\"" + dir.file("t.tsv") + "\"" + c.message, 0), 0u) << message;
  }

  // Cut short, and damaged inside: the archive's own checks find both.
  std::string long_table = "s1\ts2\n";
  // Two thousand lines with varying values compress to an archive long enough that its middle byte
  // lies in the compressed data, not in the gzip header or the closing checksum.
  for (int i = 0; i < 2000; ++i) {
    long_table += "g" + std::to_string(i) + "\t" + std::to_string(i % 7) + ".25\t" +
                  std::to_string(i % 5) + ".5\n";
  }
  TempDir dir;
  write_gzip(dir.file("whole.gz"), long_table);
  const std::string archive = read_file(dir.file("whole.gz"));
  std::string damaged = archive;
  // The exclusive or flips four bits, so the byte changes whatever it was, while the length of the
  // archive stays the same.
  damaged[archive.size() / 2] = static_cast<char>(damaged[archive.size() / 2] ^ 0x55);
  // The first half has lost the checksum and the length at its end; the other archive still has
  // them, but its data has changed.
  for (const std::string& bytes : {archive.substr(0, archive.size() / 2), damaged}) {
    write_file(dir.file("bad.gz"), bytes);
    std::string message;
    try {
      read_table(dir.file("bad.gz"), "tab", genes_named);
    } catch (const RunError& error) {
      message = error.what();
    }
    // The byte position is left open, because it depends on how the text was compressed.
    EXPECT_TRUE(contains(
        message,
        "the gzip archive \"" + dir.file("bad.gz") + "\" is damaged or cut short near byte "))
        << message;
  }
}

// Entrez gene IDs are numbers, so a header of numbers is taken, with a
// warning that it may be data.
TEST(MatrixReader, WarnsOfAHeaderOfNumbers) {
  TempDir dir;
  write_file(dir.file("t.tsv"), "7157\t4609\n1\t2\n3\t4\n");
  TableShape header;
  header.header = true;
  testing::internal::CaptureStderr();
  const TableRead table = read_table(dir.file("t.tsv"), "tab", header);
  const std::string err = testing::internal::GetCapturedStderr();
  // The warning does not refuse the table: the read goes on, and the numbers are kept as names in
  // text form.
  EXPECT_EQ(table.names.genes, (std::vector<std::string>{"7157", "4609"}));
  EXPECT_TRUE(contains(err, "the header (line 1) is all numbers and looks like data")) << err;
}

}  // namespace

namespace {

// --- Input that looks good and is not ---------------------------------------------------------

std::string gzip_member(const std::string& text) {
  // The compressor writes to a path, so the archive goes through a file. As a string, its bytes
  // can then be joined, cut or followed by others in a case.
  TempDir dir;
  write_gzip(dir.file("member.gz"), text);
  return read_file(dir.file("member.gz"));
}

// The message of the RunError that reading `bytes` as a table of `shape`
// throws (empty if none), after the quoted path.
std::string table_error(const std::string& bytes,
                        const std::string& sep,
                        const TableShape& shape,
                        TableRead* table = nullptr) {
  TempDir dir;
  const std::string path = dir.file("t");
  write_file(path, bytes);
  // The capture opens before the try and closes after it, so it ends both when the table is read
  // and when a RunError is caught.
  testing::internal::CaptureStderr();
  std::string message;
  try {
    const TableRead read = read_table(path, sep, shape);
    // Filled only when the read succeeds; after an error the caller's object is as it was.
    if (table != nullptr) *table = read;
  } catch (const RunError& error) {
    message = error.what();
  }
  testing::internal::GetCapturedStderr();
  const std::string quoted = "\"" + path + "\"";
  // A message that starts with the path loses it. One that names the path further on, as those
  // about gzip archives do, gets "F" in its place below. Either way the expected texts do not
  // depend on the temporary directory.
  if (message.compare(0, quoted.size(), quoted) == 0) return message.substr(quoted.size());
  const std::size_t at = message.find(quoted);
  if (at != std::string::npos) message.replace(at, quoted.size(), "\"F\"");
  return message;
}

// Each data line is a gene named by its first field, and the first line names the samples: the
// layout of an expression table saved from R by write.csv.
TableShape named_genes_in_lines() {
  TableShape shape;
  shape.genes_in_lines = true;
  shape.header = true;
  shape.row_names = true;
  return shape;
}

// Quoted fields as write.csv writes them: a separator or a doubled quote
// inside quotes belongs to the name, with or without a corner cell, and a
// quoted number far into a line (past the first blocks the separators are
// found in) still reads as its number.
TEST(MatrixReader, ReadsQuotedFieldsAsRfc4180Does) {
  std::string long_line = "g3";
  std::string long_header = "\"\"";
  for (int j = 1; j <= 40; ++j) {
    long_header += ",s" + std::to_string(j);
    // Only the value 30 is quoted, so the line goes from plain to quoted and back well after its
    // start.
    long_line += j == 30 ? ",\"30\"" : "," + std::to_string(j);
  }
  // Commas between quotes do not count as separators, so "HLA-A, class I" is one field, and the
  // doubled quote in "s""3" stands for a single one. In the last case blanks surround the quoted
  // 2, which still reads as 2. The length of `first_gene` also gives the number of samples
  // expected.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> genes;
    std::vector<std::string> samples;
    std::vector<double> first_gene;
  } cases[] = {
      {"corner cell",
       "\"\",\"s 1\",\"s,2\",\"s\"\"3\"\r\n\"HLA-A, class I\",1,3,5\r\n\"g\"\"2\",2,4,6\r\n",
       {"HLA-A, class I", "g\"2"},
       {"s 1", "s,2", "s\"3"},
       {1, 3, 5}},
      {"no corner cell",
       "\"a,b\",\"c\"\n\"x,y\",1,2\n\"z\",3,4\n",
       {"x,y", "z"},
       {"a,b", "c"},
       {1, 2}},
      {"quoted numbers",
       "s1,s2\n\"g,1\",\"1.5\", \"2\" \ng2,3,4\n",
       {"g,1", "g2"},
       {"s1", "s2"},
       {1.5, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableRead table;
    EXPECT_EQ(table_error(c.text, "comma", named_genes_in_lines(), &table), "");
    EXPECT_EQ(table.names.genes, c.genes);
    EXPECT_EQ(table.names.samples, c.samples);
    ASSERT_EQ(table.Y.cols(), static_cast<Eigen::Index>(c.first_gene.size()));
    for (std::size_t j = 0; j < c.first_gene.size(); ++j) {
      EXPECT_EQ(table.Y(0, static_cast<Eigen::Index>(j)), c.first_gene[j]) << j;
    }
  }
  TableRead table;
  // Taking off the first two characters, "g3", lets the same 40 values follow "g1" on the first
  // data line. The loop below checks the second data line, which is row 1.
  EXPECT_EQ(table_error(long_header + "\ng1" + long_line.substr(2) + "\n" + long_line + "\n",
                        "comma",
                        named_genes_in_lines(),
                        &table),
            "");
  ASSERT_EQ(table.Y.cols(), 40);
  for (int j = 0; j < 40; ++j) EXPECT_EQ(table.Y(1, j), j + 1.0) << j;
}

TEST(MatrixReader, RefusesInputTakenAsGoodBefore) {
  const TableShape plain;
  const TableShape named = named_genes_in_lines();
  TableShape header;
  header.header = true;
  const struct {
    const char* name;
    // Archive starts that contain null characters are built with an explicit length, since a plain
    // literal would end at the first null.
    std::string bytes;
    std::string sep;
    TableShape shape;
    std::string message;  // after the quoted path, or whole with "F" for it
  } cases[] = {
      {"unclosed quote in a name",
       "s1,s2\n\"g1,1,2\n",
       "comma",
       named,
       " line 2, field 1: the double quote that opens the field is not closed on its line; a "
       "field in quotes ends with a quote, and a name must not hold a newline"},
      {"unclosed quote in the header",
       "s1,\"s2\ng1,1,2\n",
       "comma",
       named,
       " line 1, field 2: "
       "the double quote that opens the field is not closed on its line"},
      {"unclosed quote in a value",
       "1\t2\n3\t\"4\n",
       "tab",
       plain,
       " line 2, field 2: the double "
       "quote that opens the field is not closed on its line"},
      {"text after a closing quote",
       "s1,s2\ng1,\"1\"x,2\n",
       "comma",
       named,
       " line 2, field 2: text after the double quote that closes the field; a field in quotes "
       "ends at its closing quote (a quote inside it is written twice)"},
      {"tab in a quoted name",
       "s1,\"s\t2\"\ng1,1,2\n",
       "comma",
       named,
       " line 1, field 2: the name \"s\\t2\" holds a tab, which would break the result tables; a "
       "name must not hold a tab, newline or carriage return"},
      {"carriage return in a name",
       "s1\ts2\n\"g\r1\"\t1\t2\n",
       "tab",
       named,
       " line 2, field 1: the name \"g\\r1\" holds a carriage return"},
      {"old Mac line ends",
       "1\t2\r3\t4\r",
       "tab",
       plain,
       " line 1 holds a carriage return that does not end it: lines must end with a newline (or "
       "a carriage return and a newline), not a carriage return alone"},
      {"old Mac line ends with a header",
       "g1\tg2\r1\t2\r",
       "tab",
       header,
       " line 1 holds a carriage return that does not end it"},
      {"xz",
       std::string("\xfd"
                   "7zXZ\0\0\x04",
                   8),
       "tab",
       plain,
       " is a xz archive, which the "
       "reader does not take: decompress it first (or compress it with gzip)"},
      {"zstd", std::string("\x28\xb5\x2f\xfd\x04\x00", 6), "tab", plain, " is a zstd archive"},
      {"bzip2", std::string("BZh91AY&SY\x01\x02", 12), "tab", plain, " is a bzip2 archive"},
      {"gzip with trailing garbage",
       gzip_member("1\t2\n3\t4\n") + "garbage\n",
       "tab",
       plain,
       "the gzip archive \"F\" has data after its last member, from byte " +
           std::to_string(gzip_member("1\t2\n3\t4\n").size() + 1) +
           ", that are not gzip: the file is damaged, or something was appended"},
      {"gzip with a cut second member",
       gzip_member("1\t2\n") + gzip_member("3\t4\n").substr(0, 12),
       "tab",
       plain,
       "the gzip archive \"F\" is damaged or cut short near byte "},
      {"square overflows",
       "1\t2\n3\t1e160\n",
       "tab",
       plain,
       " line 2, field 2: the largest value, \"1e160\", is too large for the fit: with 4 values "
       "the sum of their squares overflows beyond 6.7e+153; scale the data down (divide every "
       "value by the same power of ten)"},
      {"the largest of two",
       "1e155\t2\n-1e160\t1e159\n",
       "tab",
       plain,
       " line 2, field 1: the "
       "largest value, \"-1e160\""},
      {"a word read as infinity",
       "1\t2\ninfo\t4\n",
       "tab",
       plain,
       " line 2, field 1: \"info\" "
       "reads as infinity (from its start \"inf\"); every value must be finite"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = table_error(c.bytes, c.sep, c.shape);
    // Compares as many characters as the case gives, so a case may state just the start of a long
    // message.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

// What other programs write and is good: joined gzip members, a byte order
// mark (also inside an archive), CR LF line ends and a blank after a value.
TEST(MatrixReader, ReadsJoinedArchivesAndAByteOrderMark) {
  const std::string bom = "\xef\xbb\xbf";
  // The cases hold the same three lines. Joined members must read as one text, an empty member
  // between them adds no line, and the mark inside an archive can be seen only after unpacking.
  const struct {
    const char* name;
    std::string bytes;
    TableShape shape;
  } cases[] = {
      {"two members", gzip_member("1\t2\n3\t4\n") + gzip_member("5\t6\n"), TableShape()},
      {"three members, one empty",
       gzip_member("1\t2\n3\t4\n") + gzip_member("") + gzip_member("5\t6"),
       TableShape()},
      {"byte order mark", bom + "1\t2\r\n3\t4\r\n5\t6\r\n", TableShape()},
      {"byte order mark in an archive", gzip_member(bom + "1\t2\n3\t4\n5\t6\n"), TableShape()},
  };
  Eigen::MatrixXd expected(2, 3);
  expected << 1, 3, 5,  //
      2, 4, 6;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableRead table;
    TempDir dir;
    write_file(dir.file("t"), c.bytes);
    testing::internal::CaptureStderr();
    table = read_table(dir.file("t"), "tab", c.shape);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(table.Y, expected);
  }
  TableShape header;
  header.header = true;
  TableRead table;
  // The mark stands before the opening quote. If it were kept as part of the field, the field
  // would not begin with a quote and the first name would not be g1.
  EXPECT_EQ(table_error(bom + "\"g1\"\tg2\n1\t2\n3\t4\n", "tab", header, &table), "");
  EXPECT_EQ(table.names.genes, (std::vector<std::string>{"g1", "g2"}));
}

// Nothing but a regular file is read, and nothing waits for a FIFO's writer.
TEST(MatrixReader, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  // No process opens this FIFO for writing, so an ordinary blocking open for reading would wait
  // forever and the test would hang instead of failing.
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The first two reasons are the system's own error texts. /dev/zero can be opened and never runs
  // out of bytes, so it has to be refused for its kind, not for an error while reading.
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.path(), "Is a directory"},
      {dir.file("fifo"), "Illegal seek"},
      {"/dev/zero", "it is a character device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(read_error_for_path(c.path),
              "cannot read \"" + c.path + "\" twice: " + c.reason + "; give a regular file");
  }
}

// The stop check is asked while measuring and while reading the values.
TEST(MatrixReader, EndsAReadWhenAStopIsAsked) {
  TempDir dir;
  write_file(dir.file("y.tsv"), "1\t2\n3\t4\n");
  // The check answers yes at its first call, so even a file of two lines must end in ReadStopped
  // while it is measured.
  EXPECT_THROW(measure_matrix_file(dir.file("y.tsv"), "tab", TableShape(), [] { return true; }),
               ReadStopped);
  // The callback refers to `stop`, so raising the flag after measuring affects the read alone. The
  // check is given once, to measure_matrix_file, and read_data_matrix finds it through `measured`;
  // `stop` is declared first so that it outlives that result.
  bool stop = false;
  MeasuredMatrixFile measured =
      measure_matrix_file(dir.file("y.tsv"), "tab", TableShape(), [&stop] { return stop; });
  stop = true;
  try {
    read_data_matrix(measured);
    ADD_FAILURE() << "read on";
  } catch (const ReadStopped& stopped) {
    EXPECT_EQ(stopped.path(), dir.file("y.tsv"));
  }
}

// The mistakes a table from R, pandas or a spreadsheet invites are refused
// with the option that mends them: the wrong separator, a header or a
// column of names the options do not name. A line or column that holds a
// number somewhere, or only empty fields, is data.
TEST(MatrixReader, PointsToTheFixForTablesReadTheWrongWay) {
  TableShape plain;
  TableShape header;
  header.header = true;
  TableShape names = named_genes_in_lines();
  const TableShape genes_in_lines = [] {
    TableShape shape;
    shape.genes_in_lines = true;
    return shape;
  }();
  // A name such as "1000_at" starts with a number but does not make its column numeric, and the
  // message quotes the first entry that does not even start with one, "AFFX-BioB-5_at". Decimal
  // commas are different: "1,5" reads as 1 with a warning, so those columns are accepted. "NA" is
  // no number either, but a single real number among words is enough to keep a column.
  const struct {
    const char* name;
    std::string text;
    const char* sep;
    // The case with an empty column needs genes in lines: the column is then a sample of zeros,
    // which is accepted, whereas with samples in lines it would be a variable that is zero in
    // every sample, which is refused.
    TableShape shape;
    std::string message;  // after the quoted path; empty: read
  } cases[] = {
      {"write.csv read with tabs",
       "\"\",\"s1\",\"s2\"\n\"g1\",1,2\n",
       "tab",
       names,
       " line 1 holds no tabs but 2 commas: is it separated by commas? read it with --sep comma"},
      {"tabs read with commas",
       "1\t2\t3\n4\t5\t6\n",
       "comma",
       plain,
       " line 1 holds no commas but 2 tabs: is it separated by tabs? read it with --sep tab"},
      {"blanks read with tabs",
       "1 2 3\r\n4 5 6\r\n",
       "tab",
       plain,
       " line 1 holds no tabs but 2 blanks: is it separated by blanks? read it with --sep space"},
      {"a header not named",
       "a\tb\n1\t2\n",
       "tab",
       plain,
       " line 1 holds no numbers (first: \"a\"): is it a header line? use --header, or remove it"},
      {"a line of text further down",
       "id\tx\ty\n1\t2\t3\nn\t\"m\"\t\n",
       "tab",
       header,
       " line 3 holds no numbers (first: \"n\"): every data line must hold values; remove it"},
      {"a column of symbols, ids not named",
       "\"ENSG1\"\t5\t6\nENSG2\t7\t8\nENSG3\t9\t1\n",
       "tab",
       genes_in_lines,
       " column 1 holds no numbers (first: \"ENSG1\"): is it a column of names? use "
       "--row-names, or remove it"},
      {"a column of symbols beside the ids",
       "gene\tsymbol\ts1\ts2\ng1\tTP53\t1\t2\ng2\tNA\t3\t4\ng3\tMYC\t5\t6\n",
       "tab",
       names,
       " column 2 (\"symbol\" in the header) holds no numbers (first: \"TP53\"): is it a column "
       "of names? only the first column can hold the names (--row-names): remove it"},
      {"probe ids that start with digits",
       "1000_at\t5\t6\n1001_at\t7\t8\nAFFX-BioB-5_at\t9\t1\n",
       "tab",
       genes_in_lines,
       " column 1 holds no numbers (first: \"AFFX-BioB-5_at\"): is it a column of names? use "
       "--row-names, or remove it"},
      {"a column with one number", "x\t1\n2\t3\ny\t4\n", "tab", plain, ""},
      {"decimal commas", "1,5\t2,5\n3,5\t4,5\n", "tab", plain, ""},
      {"an empty column", "1\t\t2\n3\t\t4\n", "tab", genes_in_lines, ""},
      {"an empty line", "1\t2\n\n3\t4\n", "tab", plain, ""},
      {"one column", "1\n2\n", "tab", plain, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = table_error(c.text, c.sep, c.shape);
    // Compared whole, so an empty expectation demands that the table be read without an error.
    EXPECT_EQ(message, c.message);
  }
}

// write.csv quotes names and never numbers, so a header of quoted sample
// ids is a header.
TEST(MatrixReader, TakesAHeaderOfQuotedNumbersForNames) {
  TempDir dir;
  write_file(dir.file("t.csv"), "\"\",\"01005\",\"01010\"\n\"g1\",1,2\n\"g2\",3,4\n");
  testing::internal::CaptureStderr();
  const TableRead table = read_table(dir.file("t.csv"), "comma", named_genes_in_lines());
  // The quotes keep this quiet: WarnsOfAHeaderOfNumbers shows that a header of bare numbers draws
  // a warning.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // The leading zeros must survive, so the names are kept as text and never pass through a number.
  EXPECT_EQ(table.names.samples, (std::vector<std::string>{"01005", "01010"}));
}

}  // namespace
