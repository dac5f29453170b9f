/*
 * Checks that read_row_names takes the names from a table's first column, numbers the rows when
 * the table is absent, and throws a PlotError when the line count differs from the expected one.
 */
#include "plot/row_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/plot_error.h"
#include "support/temp_dir.h"

namespace {

TEST(RowNames, FirstFieldOfEachLineAfterTheHeader) {
  TempDir dir;
  // Just the MYC line ends in \r\n: mixed line endings must change neither the names nor the count
  // of 3.
  write_file(dir.file("loadings.tsv"), "gene\t1\t2\nTP53\t0.5\t0\nMYC\t0\t-1\r\nBRCA1\t1\t1\n");
  EXPECT_EQ(read_row_names(dir.file("loadings.tsv"), 3, "gene", "LAM has 3 columns"),
            (std::vector<std::string>{"TP53", "MYC", "BRCA1"}));
}

TEST(RowNames, MissingTableGivesNumbersFromOne) {
  TempDir dir;
  EXPECT_EQ(read_row_names(dir.file("scores.tsv"), 3, "sample", "EX has 3 lines"),
            (std::vector<std::string>{"1", "2", "3"}));
}

// A short EX is as likely as a long table: the message names both.
TEST(RowNames, LineCountMustMatch) {
  TempDir dir;
  write_file(dir.file("scores.tsv"), "sample\t1\nA\t0.5\nB\t1\n");
  try {
    read_row_names(dir.file("scores.tsv"), 3, "sample", "EX has 3 lines");
    // Reached only if nothing was thrown; without it a silent return would pass.
    ADD_FAILURE() << "no error";
  } catch (const PlotError& error) {
    EXPECT_EQ(
        error.what(),
        dir.file("scores.tsv") +
            ": 2 lines after the header, but EX has 3 lines (one per sample): one of the two is "
            "damaged or from another fit");
  }
}

}  // namespace
