/*
 * Writes small result directories by hand and checks what read_plot_inputs makes of them. The
 * success tests compare matrices, names and run details with the file contents; the failure tests
 * compare whole error messages, obtained through error_of. Three matrix files, LAM, Z and EX, must
 * agree on the number of factors, and itr must be present before a directory is accepted. The name
 * tables, command.txt and final are optional and have fallbacks.
 */
#include "plot/plot_inputs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/plot_error.h"
#include "support/temp_dir.h"

namespace {

// Gives the PlotError text for comparison, or "no error" when reading succeeds, so a missing
// failure shows up as a mismatch.
std::string error_of(const std::string& result_dir) {
  try {
    read_plot_inputs(result_dir);
  } catch (const PlotError& error) {
    return error.what();
  }
  return "no error";
}

TEST(PlotInputs, ReadsMatricesInFileOrientation) {
  TempDir dir;
  // Each line of LAM is a factor and each column a gene, so this is 2 by 3. The padding and the
  // uneven gaps between values must not count as fields.
  write_file(dir.file("LAM"), "   0 0.5  -1\n0.25   0   0\n");
  // Z is laid out with prior components as lines and factors as columns; EX below has samples as
  // lines and factors as columns. Both therefore need two columns here, to match LAM's two lines.
  write_file(dir.file("Z"), "0.25 1\n0.75 0\n");
  write_file(dir.file("EX"), "1 2\n3 4\n5 6\n7 8\n");
  write_file(dir.file("itr"), "600\n");
  const PlotInputs inputs = read_plot_inputs(dir.path());
  ASSERT_EQ(inputs.LAM.rows, 2);
  ASSERT_EQ(inputs.LAM.cols, 3);
  EXPECT_EQ(inputs.LAM.at(0, 2), -1.0);
  EXPECT_EQ(inputs.LAM.at(1, 0), 0.25);
  EXPECT_EQ(inputs.Z.at(0, 1), 1.0);
  EXPECT_EQ(inputs.Z.at(1, 0), 0.75);
  ASSERT_EQ(inputs.EX.rows, 4);
  // Row 2, column 1 is the third line's second value. A transposed read would not give 6 there.
  EXPECT_EQ(inputs.EX.at(2, 1), 6.0);
  // Without the other files: numbers for names, and a title that says what
  // it does not know.
  EXPECT_EQ(inputs.gene_names, (std::vector<std::string>{"1", "2", "3"}));
  // The numbers count EX's four lines, while the gene numbers above count LAM's three columns.
  EXPECT_EQ(inputs.sample_names, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(inputs.input_name, "");
  EXPECT_EQ(inputs.itr, 600);
  EXPECT_FALSE(inputs.converged);
}

// Without "itr" the files may be of two snapshots: a run was killed while
// it replaced them.
TEST(PlotInputs, RefusesADirectoryWithoutItsSeal) {
  TempDir dir;
  write_file(dir.file("LAM"), "1 0\n");
  write_file(dir.file("Z"), "1\n0\n");
  write_file(dir.file("EX"), "1\n2\n");
  // The marker of a finished fit is present, yet it does not stand in for itr.
  write_file(dir.file("final"), "done\n");
  EXPECT_EQ(error_of(dir.path()),
            dir.path() +
                ": holds no whole snapshot: \"itr\" is missing (a run stopped while it replaced "
                "the files, or is replacing them now); run the fit again, or wait for its next "
                "snapshot");
}

TEST(PlotInputs, ReadsNamesIterationAndMarker) {
  TempDir dir;
  write_file(dir.file("LAM"), "1 0\n");
  write_file(dir.file("Z"), "1\n0\n");
  write_file(dir.file("EX"), "1\n2\n3\n");
  // The header line is skipped and the first column supplies the names, one for each of LAM's two
  // columns; scores.tsv likewise names EX's three lines.
  write_file(dir.file("loadings.tsv"), "gene\t1\nTP53\t1\nMYC\t0\n");
  write_file(dir.file("scores.tsv"), "sample\t1\nS1\t1\nS2\t2\nS3\t3\n");
  // Only the last part of the --y path is kept: in/expr.tsv becomes expr.tsv.
  write_file(dir.file("command.txt"), "sparsefactor --y in/expr.tsv --out r \n");
  write_file(dir.file("itr"), "400\n");
  write_file(dir.file("final"), "done\n");
  const PlotInputs inputs = read_plot_inputs(dir.path());
  EXPECT_EQ(inputs.gene_names, (std::vector<std::string>{"TP53", "MYC"}));
  EXPECT_EQ(inputs.sample_names, (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(inputs.input_name, "expr.tsv");
  EXPECT_EQ(inputs.itr, 400);
  EXPECT_TRUE(inputs.converged);
}

TEST(PlotInputs, MissingOrMismatchedFilesAreErrors) {
  struct Case {
    const char* name;
    const char* lam;  // nullptr: no such file
    const char* z;
    const char* ex;
    const char* message;  // after the directory
  };
  // Each row breaks one thing and keeps the files checked earlier valid, so the message pins down
  // which check fired. In "no factors" all three files are blank, and the complaint about LAM must
  // come first. "Z too narrow" has the right two lines but one value for two factors.
  const Case cases[] = {
      {"no LAM", nullptr, "1\n0\n", "1\n", "/LAM: cannot open: No such file or directory"},
      {"no Z", "1 2\n", nullptr, "1\n", "/Z: cannot open: No such file or directory"},
      {"no factors", "\n", "\n", "\n", "/LAM: no factors left in this fit, nothing to draw"},
      {"Z one line", "1 2\n", "1\n", "1\n", "/Z: 1 lines, expected 2 (one per prior component)"},
      {"Z three lines",
       "1 2\n",
       "1\n0\n0\n",
       "1\n",
       "/Z: 3 lines, expected 2 (one per prior component)"},
      {"Z too wide",
       "1 2\n3 4\n",
       "1 0 1\n0 1 0\n",
       "1 2\n",
       "/Z: 3 values per line, but DIR/LAM has 2 lines (one per factor)"},
      {"Z too narrow",
       "1 2\n3 4\n",
       "1\n0\n",
       "1 2\n",
       "/Z: 1 values per line, but DIR/LAM has 2 lines (one per factor)"},
      {"no EX", "1 2\n", "1\n0\n", nullptr, "/EX: cannot open: No such file or directory"},
      {"EX too narrow",
       "1 2\n3 4\n",
       "1 1\n0 0\n",
       "1\n2\n",
       "/EX: 1 values per line, but DIR/LAM has 2 lines (one per factor)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Without itr every case would stop at the missing snapshot message instead of its own.
    write_file(dir.file("itr"), "400\n");
    if (c.lam != nullptr) write_file(dir.file("LAM"), c.lam);
    if (c.z != nullptr) write_file(dir.file("Z"), c.z);
    if (c.ex != nullptr) write_file(dir.file("EX"), c.ex);
    std::string expected = dir.path() + c.message;
    // Some messages name the directory a second time, in mid-sentence, and its path is known only
    // at run time. For "Z too wide" the text becomes the directory, "/Z: 3 values per line, but ",
    // the directory again and "/LAM has 2 lines".
    const std::size_t placeholder = expected.find("DIR");
    if (placeholder != std::string::npos) expected.replace(placeholder, 3, dir.path());
    EXPECT_EQ(error_of(dir.path()), expected);
  }
}

TEST(PlotInputs, IterationMustBeOneWholeNumber) {
  // In order: negative, fractional, whole but far too large, not a number, and two values on one
  // line.
  for (const char* itr : {"-1\n", "2.5\n", "1e300\n", "nan\n", "1 2\n"}) {
    SCOPED_TRACE(itr);
    TempDir dir;
    // The matrices form a valid fit with one factor, one gene and one sample, leaving itr as the
    // only fault.
    write_file(dir.file("LAM"), "1\n");
    write_file(dir.file("Z"), "1\n0\n");
    write_file(dir.file("EX"), "1\n");
    write_file(dir.file("itr"), itr);
    EXPECT_EQ(error_of(dir.path()), dir.file("itr") + ": expected one whole number of iterations");
  }
}

TEST(PlotInputs, ResultDirectoryMustExistAndBeADirectory) {
  TempDir dir;
  // A regular file exists at this path, so it must get a different message from the absent one.
  write_file(dir.file("plain"), "1\n");
  EXPECT_EQ(error_of(dir.file("absent")), dir.file("absent") + ": no such result directory");
  EXPECT_EQ(error_of(dir.file("plain")),
            dir.file("plain") + ": not a directory (expected a result directory)");
}

}  // namespace
