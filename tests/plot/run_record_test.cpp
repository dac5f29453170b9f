/*
 * Tests which file name recorded_input_name takes from the command line on a run record's first
 * line.
 */
#include "plot/run_record.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(RunRecord, InputNameIsTheFileNameAfterTheLastY) {
  struct Case {
    const char* record;  // nullptr: no record
    const char* name;
  };
  // Directories are dropped, so data/set/expr.tsv gives expr.tsv. A --y on a later line or without
  // a value gives an empty name.
  const Case cases[] = {
      {"./sparsefactor --y data/set/expr.tsv --out r \n\nY_TMP has dimension of 3 by 4\n",
       "expr.tsv"},
      {"sparsefactor --out r --y expr.tsv \n", "expr.tsv"},
      {"sparsefactor --y a.tsv --y b.tsv \n", "b.tsv"},  // a later occurrence wins
      {"sparsefactor --out r \n--y not-the-first-line.tsv\n", ""},
      {"sparsefactor --y \n", ""},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record == nullptr ? "no record" : c.record);
    TempDir dir;
    // A null record leaves the file absent, which differs from the empty file of the case before.
    if (c.record != nullptr) write_file(dir.file("command.txt"), c.record);
    EXPECT_EQ(recorded_input_name(dir.file("command.txt")), c.name);
  }
}

}  // namespace
