// End-to-end runs of the sparsefactor-plot executable on hand-written result
// directories.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "read_png.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

ProgramRun run_plot(const std::vector<std::string>& args) {
  return run_program(SPARSEFACTOR_PLOT_EXE, args);
}

// Two factors on six variables and three samples, laid out as the fit
// writes them; variables 0 and 4 have no non-zero loading. A converged fit
// without the names tables.
void write_small_result(const TempDir& dir) {
  write_file(dir.file("LAM"),
             "    0   0.5     0    -1     0  0.25\n"
             "    0 -0.75   0.5     0     0     0\n");
  write_file(dir.file("Z"),
             "0.25 0.75\n"
             "0.75 0.25\n");
  write_file(dir.file("EX"),
             "   2   -1\n"
             "   0  0.5\n"
             "  -1    2\n");
  write_file(dir.file("itr"), "400\n");
  write_file(dir.file("final"), "done\n");
  write_file(
      dir.file("command.txt"),
      "sparsefactor --y /data/expr.tsv --out r --nf 5 \n\nY_TMP has dimension of 3 by 6\n\n");
}

const char kSmallTable[] =
    "factor\tnonzero\tZ0\tZ1\n"
    "1\t3\t0.25\t0.75\n"
    "2\t2\t0.75\t0.25\n"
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
  // Cells of 16 px from (124, 72); columns hold variables 1, 5, 3, 2.
  // Colours by hand as in the picture tests.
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
    SCOPED_TRACE(testing::Message() << "factor " << c.k + 1 << " column " << c.column);
    EXPECT_EQ(png.at(124 + 16 * c.column + 8, 72 + 16 * c.k + 8), c.colour);
  }
}

std::string pdf_text(const std::string& path, const std::vector<std::string>& options = {}) {
  std::vector<std::string> args = options;
  args.insert(args.end(), {path, "-"});
  const ProgramRun run = run_program(PDFTOTEXT_EXE, args);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  return run.out;
}

// The word whose box, in pdftotext's bounding-box listing, holds the point
// (x, y); "" when none does.
std::string word_at(const std::string& boxes, double x, double y) {
  // Read field by field: std::regex draws a false warning from GCC 12 under
  // the sanitizers.
  std::istringstream lines(boxes);
  std::string line;
  while (std::getline(lines, line)) {
    double x_min = 0.0;
    double y_min = 0.0;
    double x_max = 0.0;
    double y_max = 0.0;
    int text_start = 0;
    if (std::sscanf(line.c_str(),
                    " <word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\">%n",
                    &x_min,
                    &y_min,
                    &x_max,
                    &y_max,
                    &text_start) != 4 ||
        text_start == 0) {
      continue;
    }
    const std::size_t text_end = line.find("</word>", static_cast<std::size_t>(text_start));
    if (x_min <= x && x <= x_max && y_min <= y && y <= y_max && text_end != std::string::npos) {
      return line.substr(static_cast<std::size_t>(text_start),
                         text_end - static_cast<std::size_t>(text_start));
    }
  }
  return "";
}

TEST(PlotMain, PdfLabelsExplainThePicture) {
  TempDir dir;
  write_small_result(dir);
  const ProgramRun run = run_plot({dir.path(), dir.file("p.pdf")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string text = pdf_text(dir.file("p.pdf"));
  // Each label by hand: the title from command.txt, itr and final; the
  // headers; the colour bars' values (scale 1 for the loadings, 2 for the
  // scores); the captions. The gene and sample names are numbers here,
  // which the labels of the rows share, so names are checked below.
  const char* const labels[] = {
      "expr.tsv: K = 2, iteration 400, converged",
      "factor",
      "non-zero",
      "Z0",
      "0.25",
      "0.75",
      "-0.5",
      "-2",
      "4 of 6 genes shown",
      "2 with every loading zero left out",
      "3 samples in input order",
      "full colour from 1, the 99th percentile of the non-zero |LAM|",
      "full colour from 2, the 99th percentile of the non-zero |EX|",
  };
  for (const char* label : labels) {
    SCOPED_TRACE(label);
    EXPECT_NE(text.find(label), std::string::npos) << text;
  }

  // The labels of the rows, by place: just left of the right edge of the
  // factor numbers (50) and of the counts (114), and just right of the Z0
  // swatches' values (196 + 16 + 4), in the middle of the loadings' rows
  // (y 80 and 96) and of the scores' rows (298 and 314).
  const std::string boxes = pdf_text(dir.file("p.pdf"), {"-bbox"});
  struct Place {
    double x;
    double y;
    const char* word;
  };
  const Place places[] = {
      {48, 80, "1"},
      {48, 96, "2"},
      {112, 80, "3"},
      {112, 96, "2"},
      {218, 80, "0.25"},
      {218, 96, "0.75"},
      {48, 298, "1"},
      {48, 314, "2"},
      {112, 298, ""},
  };
  for (const Place& p : places) {
    SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
    EXPECT_EQ(word_at(boxes, p.x, p.y), p.word);
  }
}

TEST(PlotMain, NamesUnderTheColumnsWhenFewEnough) {
  struct Case {
    int genes;  // every one loads on the only factor
    bool named;
  };
  const Case cases[] = {{4, true}, {100, true}, {101, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.genes);
    TempDir dir;
    std::string lam;
    std::string table = "gene\t1\n";
    for (int i = 1; i <= c.genes; ++i) {
      lam += " 1";
      table += "GENE" + std::to_string(i) + "\t1\n";
    }
    write_file(dir.file("LAM"), lam + "\n");
    write_file(dir.file("itr"), "400\n");
    write_file(dir.file("loadings.tsv"), table);
    write_file(dir.file("Z"), "1\n0\n");
    write_file(dir.file("EX"), "0.5\n-0.5\n");
    write_file(dir.file("scores.tsv"), "sample\t1\nliver\t0.5\nlung\t-0.5\n");
    const ProgramRun run = run_plot({dir.path(), dir.file("p.pdf")});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    const std::string text = pdf_text(dir.file("p.pdf"));
    EXPECT_NE(text.find("input not recorded: K = 1, iteration 400, not converged"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("GENE4") != std::string::npos, c.named) << text;
    EXPECT_NE(text.find("liver"), std::string::npos) << text;
  }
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
  EXPECT_EQ(run.out.rfind("usage: sparsefactor-plot RESULT_DIR [OUTPUT.png|.svg|.pdf]\n", 0), 0u);
  EXPECT_EQ(run.err, "");
}

TEST(PlotMain, NanLoadingsAreDrawnAndWarnedAbout) {
  TempDir dir;
  write_file(dir.file("LAM"), "  1 nan\n");
  write_file(dir.file("itr"), "400\n");
  write_file(dir.file("Z"), "1\n0\n");
  write_file(dir.file("EX"), "1\n");
  const ProgramRun run = run_plot({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(
      run.err,
      "sparsefactor-plot: warning: " + dir.path() + "/LAM holds 1 NaN loadings, drawn green\n");
  EXPECT_NE(run.out.find("NaN loadings\t1\n"), std::string::npos);
  const PngFile png = read_png(dir.file("loadings.png"));
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.at(124 + 16 + 8, 80), (Rgb{0, 170, 0}));  // the second column
}

TEST(PlotMain, ErrorsAreOneLineAndStatusOne) {
  const std::string usage = " (usage: sparsefactor-plot RESULT_DIR [OUTPUT.png|.svg|.pdf])";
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
      {"unknown picture format",
       {"<dir>", "<dir>/p.jpg"},
       nullptr,
       nullptr,
       "<dir>/p.jpg: unknown picture format (extension \".jpg\"; expected .png, .svg or .pdf)"},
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

TEST(PlotMain, InfiniteLoadingsAreWarnedAboutAsNanOnesAre) {
  TempDir dir;
  write_file(dir.file("LAM"), "  1 -inf\n");
  write_file(dir.file("itr"), "400\n");
  write_file(dir.file("Z"), "1\n0\n");
  write_file(dir.file("EX"), "1\n");
  const ProgramRun run = run_plot({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err,
            "sparsefactor-plot: warning: " + dir.path() +
                "/LAM holds 1 infinite loadings, drawn at full strength like the largest finite "
                "ones\n");
}

// A shared result directory: a link planted at the default picture is
// replaced, its target left as it was, and a FIFO planted at LAM is refused
// at once rather than waited on for ever.
TEST(PlotMain, PlantedLinksAndFifosAreNeverFollowed) {
  TempDir dir;
  write_small_result(dir);
  write_file(dir.file("precious"), "precious data");
  ASSERT_EQ(symlink(dir.file("precious").c_str(), dir.file("loadings.png").c_str()), 0);
  const ProgramRun run = run_plot({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(dir.file("precious")), "precious data");
  EXPECT_TRUE(read_png(dir.file("loadings.png")).ok);

  ASSERT_EQ(unlink(dir.file("LAM").c_str()), 0);
  ASSERT_EQ(mkfifo(dir.file("LAM").c_str(), 0600), 0);
  const ProgramRun fifo = run_plot({dir.path(), dir.file("other.png")});
  EXPECT_EQ(fifo.exit_status, 1);
  EXPECT_EQ(fifo.err,
            "sparsefactor-plot: " + dir.file("LAM") +
                ": cannot read: Illegal seek (expected a regular file)\n");
}

}  // namespace
