#include "plot/plot_inputs.h"

#include <gtest/gtest.h>

#include <string>

#include "plot/plot_error.h"
#include "support/temp_dir.h"

namespace {

std::string error_of(const std::string& result_dir) {
  try {
    read_plot_inputs(result_dir);
  } catch (const PlotError& error) {
    return error.what();
  }
  return "no error";
}

TEST(PlotInputs, ReadsLoadingsAndIndicatorsInFileOrientation) {
  TempDir dir;
  write_file(dir.file("LAM"), "   0 0.5  -1\n0.25   0   0\n");
  write_file(dir.file("Z"), "0.25 1\n0.75 0\n");
  const PlotInputs inputs = read_plot_inputs(dir.path());
  ASSERT_EQ(inputs.LAM.rows, 2);
  ASSERT_EQ(inputs.LAM.cols, 3);
  EXPECT_EQ(inputs.LAM.at(0, 2), -1.0);
  EXPECT_EQ(inputs.LAM.at(1, 0), 0.25);
  EXPECT_EQ(inputs.Z.at(0, 1), 1.0);
  EXPECT_EQ(inputs.Z.at(1, 0), 0.75);
}

TEST(PlotInputs, MissingOrMismatchedFilesAreErrors) {
  struct Case {
    const char* name;
    const char* lam;  // nullptr: no such file
    const char* z;
    const char* message;  // after the directory
  };
  const Case cases[] = {
      {"no LAM", nullptr, "1\n0\n", "/LAM: cannot open: No such file or directory"},
      {"no Z", "1 2\n", nullptr, "/Z: cannot open: No such file or directory"},
      {"no factors", "\n", "\n", "/LAM: no factors left in this fit, nothing to draw"},
      {"Z one line", "1 2\n", "1\n", "/Z: 1 lines, expected 2 (one per prior component)"},
      {"Z three lines", "1 2\n", "1\n0\n0\n", "/Z: 3 lines, expected 2 (one per prior component)"},
      {"Z too wide",
       "1 2\n3 4\n",
       "1 0 1\n0 1 0\n",
       "/Z: 3 values per line, but DIR/LAM has 2 lines (one per factor)"},
      {"Z too narrow",
       "1 2\n3 4\n",
       "1\n0\n",
       "/Z: 1 values per line, but DIR/LAM has 2 lines (one per factor)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.lam != nullptr) write_file(dir.file("LAM"), c.lam);
    if (c.z != nullptr) write_file(dir.file("Z"), c.z);
    std::string expected = dir.path() + c.message;
    const std::size_t placeholder = expected.find("DIR");
    if (placeholder != std::string::npos) expected.replace(placeholder, 3, dir.path());
    EXPECT_EQ(error_of(dir.path()), expected);
  }
}

TEST(PlotInputs, ResultDirectoryMustExistAndBeADirectory) {
  TempDir dir;
  write_file(dir.file("plain"), "1\n");
  EXPECT_EQ(error_of(dir.file("absent")), dir.file("absent") + ": no such result directory");
  EXPECT_EQ(error_of(dir.file("plain")),
            dir.file("plain") + ": not a directory (expected a result directory)");
}

}  // namespace
