// End-to-end runs of the sparsefactor-plot executable on hand-written result
// directories.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "read_png.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

ProgramRun run_plot(const std::vector<std::string>& args) {
  return run_program(SPARSEFACTOR_PLOT_EXE, args);
}

// Two factors on six variables, laid out as the fit writes them; variables 0
// and 4 have no non-zero loading.
void write_small_result(const TempDir& dir) {
  write_file(dir.file("LAM"),
             "    0   0.5     0    -1     0  0.25\n"
             "    0 -0.75   0.5     0     0     0\n");
  write_file(dir.file("Z"),
             "0.25 0.75\n"
             "0.75 0.25\n");
}

const char kSmallTable[] =
    "factor\tnonzero\tZ0\tZ1\n"
    "0\t3\t0.25\t0.75\n"
    "1\t2\t0.75\t0.25\n"
    "variables\t6\n"
    "left out (all loadings zero)\t2\n"
    "NaN loadings\t0\n"
    "variables per pixel column\t1\n"
    "colour scale (|LAM| at full red or blue)\t1\n";

TEST(PlotMain, SmallResultGivesPictureAndTable) {
  TempDir dir;
  write_small_result(dir);
  const ProgramRun run = run_plot({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, std::string(kSmallTable) + "picture\t" + dir.file("loadings.png") + "\n");

  const PngFile png = read_png(dir.file("loadings.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.width, 208);
  EXPECT_EQ(png.height, 68);
  // Cells of 16 px from (8, 8); columns hold variables 1, 5, 3, 2. Colours
  // by hand as in the picture tests.
  struct Cell {
    int k;
    int column;
    Rgb colour;
  };
  const Cell cells[] = {
      {0, 0, {211, 122, 133}},  // 0.5
      {0, 1, {227, 171, 178}},  // 0.25
      {0, 2, {33, 102, 172}},   // -1, the full scale
      {0, 3, {255, 255, 255}},  // 0
      {1, 0, {80, 135, 190}},   // -0.75
      {1, 1, {255, 255, 255}},
      {1, 2, {255, 255, 255}},
      {1, 3, {211, 122, 133}},  // 0.5
  };
  for (const Cell& c : cells) {
    SCOPED_TRACE(testing::Message() << "factor " << c.k << " column " << c.column);
    EXPECT_EQ(png.image.at(8 + 16 * c.column + 8, 8 + 16 * c.k + 8), c.colour);
  }
  EXPECT_EQ(png.text.at("Description"), kSmallTable);
}

TEST(PlotMain, SecondArgumentNamesThePicture) {
  TempDir dir;
  write_small_result(dir);
  const ProgramRun run = run_plot({dir.path(), dir.file("other.png")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_TRUE(read_png(dir.file("other.png")).ok);
  EXPECT_FALSE(file_exists(dir.file("loadings.png")));
}

TEST(PlotMain, HelpGoesToStandardOutput) {
  const ProgramRun run = run_plot({"--help"});
  EXPECT_EQ(run.exit_status, 0);
  EXPECT_EQ(run.out.rfind("usage: sparsefactor-plot RESULT_DIR [OUTPUT.png]\n", 0), 0u);
  EXPECT_EQ(run.err, "");
}

TEST(PlotMain, NanLoadingsAreDrawnAndWarnedAbout) {
  TempDir dir;
  write_file(dir.file("LAM"), "  1 nan\n");
  write_file(dir.file("Z"), "1\n0\n");
  const ProgramRun run = run_plot({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(
      run.err,
      "sparsefactor-plot: warning: " + dir.path() + "/LAM holds 1 NaN loadings, drawn green\n");
  EXPECT_NE(run.out.find("NaN loadings\t1\n"), std::string::npos);
  const PngFile png = read_png(dir.file("loadings.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.image.at(8 + 16 + 8, 16), (Rgb{0, 170, 0}));
}

TEST(PlotMain, ErrorsAreOneLineAndStatusOne) {
  const std::string usage = " (usage: sparsefactor-plot RESULT_DIR [OUTPUT.png])";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "<dir>" is replaced by the result directory
    const char* lam;                // nullptr: the small result
    const char* z;
    std::string message;  // after "sparsefactor-plot: "; "<dir>" replaced as well
  };
  const Case cases[] = {
      {"no arguments",
       {},
       nullptr,
       nullptr,
       "expected a result directory and at most one output file" + usage},
      {"three arguments",
       {"<dir>", "<dir>/a.png", "<dir>/b.png"},
       nullptr,
       nullptr,
       "expected a result directory and at most one output file" + usage},
      {"unknown option", {"--width", "<dir>"}, nullptr, nullptr, "unknown option --width" + usage},
      {"missing directory",
       {"<dir>/absent"},
       nullptr,
       nullptr,
       "<dir>/absent: no such result directory"},
      {"value not a number",
       {"<dir>"},
       "1 0 2\n0 0 x3\n",
       "1 1\n0 0\n",
       "<dir>/LAM:2: field 3 \"x3\" is not a number"},
      {"short line",
       {"<dir>"},
       "1 0 2\n0 0\n",
       "1 1\n0 0\n",
       "<dir>/LAM:2: 2 values, but line 1 has 3"},
      {"shape mismatch",
       {"<dir>"},
       "1 0 2\n0 0 3\n",
       "1 1 1\n0 0 0\n",
       "<dir>/Z: 3 values per line, but <dir>/LAM has 2 lines (one per factor)"},
      {"picture cannot be created",
       {"<dir>", "<dir>/absent/p.png"},
       nullptr,
       nullptr,
       "<dir>/absent/p.png: cannot create: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_small_result(dir);
    if (c.lam != nullptr) write_file(dir.file("LAM"), c.lam);
    if (c.z != nullptr) write_file(dir.file("Z"), c.z);
    auto expand = [&](std::string text) {
      const std::string placeholder = "<dir>";
      for (std::size_t at = text.find(placeholder); at != std::string::npos;
           at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), dir.path());
        at += dir.path().size();
      }
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(expand(arg));

    const ProgramRun run = run_plot(args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "sparsefactor-plot: " + expand(c.message) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(file_exists(dir.file("loadings.png")));
  }
}

}  // namespace
