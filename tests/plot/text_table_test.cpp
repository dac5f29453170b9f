/*
 * Checks how read_text_table and split_fields turn delimited text into a header, rows and the line
 * number of each row, and what the PlotError says when a file is unusable. Files are written into
 * a TempDir, read back through the public call, and compared with exact fields or messages.
 */
#include "plot/text_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "plot/plot_error.h"
#include "support/temp_dir.h"

namespace {

using Fields = std::vector<std::string>;

TEST(TextTable, SeparatorFoundFromTheFirstLine) {
  TempDir dir;
  const struct {
    const char* what;
    const char* content;
  } cases[] = {
      {"tabs", "sample\tlineage\tage\n01005\tB, early\t53\n"},
      // As write.csv writes a data frame: quoted, with "" over the row names.
      {"write.csv", "\"\",\"lineage\",\"age\"\r\n\"01005\",\"B, early\",53\r\n"},
      // As write.table(sep = "\t") writes one: no field over the row names.
      {"write.table", "lineage\tage\n01005\tB, early\t53\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.file("t"), c.content);
    const TextTable table = read_text_table("--samples", dir.file("t"));
    // The write.table case has two header fields over three data fields, so the reader must put
    // one in front; only then is "lineage" at index 1, as in the other cases.
    ASSERT_EQ(table.header.size(), 3u);
    EXPECT_EQ(table.header[1], "lineage");
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0], (Fields{"01005", "B, early", "53"}));
    // Line numbers count from 1 with the header included.
    EXPECT_EQ(table.lines[0], 2);
  }
}

TEST(TextTable, QuotesAndBlankLines) {
  // The separator inside quotes stays in the field, a doubled quote gives one quote, and two
  // separators in a row give an empty field.
  EXPECT_EQ(split_fields("a,\"b \"\"c\"\", d\",,e", ',', "here"),
            (Fields{"a", "b \"c\", d", "", "e"}));
  TempDir dir;
  write_file(dir.file("t"), "\nname,x\n\na,1\n  \nb,2");
  const TextTable table = read_text_table("--genes", dir.file("t"));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.lines, (std::vector<int>{4, 6}));
}

TEST(TextTable, ErrorsNameTheOptionFileAndLine) {
  TempDir dir;
  write_file(dir.file("short"), "sample\tkind\tdose\ns1\tA\n");
  write_file(dir.file("quote"), "sample,kind\ns1,\"A\n");
  write_file(dir.file("empty"), "");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {dir.file("short"), "--samples " + dir.file("short") + ":2: 2 fields, but the header has 3"},
      {dir.file("quote"),
       "--samples " + dir.file("quote") + ":2: a double quote is not closed on this line"},
      {dir.file("empty"), "--samples " + dir.file("empty") + ": empty file"},
      // A FIFO would block the reading for ever.
      {dir.file("fifo"), "--samples " + dir.file("fifo") + ": not a regular file: Illegal seek"},
      {dir.file("none"),
       "--samples " + dir.file("none") + ": cannot open: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      read_text_table("--samples", c.path);
      ADD_FAILURE() << "no error";
    } catch (const PlotError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

}  // namespace
