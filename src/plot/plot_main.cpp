// sparsefactor-plot: draws the loadings and factor scores of a result
// directory as a PNG, SVG or PDF picture and prints the figures beside it on
// standard output. Errors are one line on standard error and status 1.

#include <iostream>
#include <string>
#include <vector>

#include "plot/loadings_layout.h"
#include "plot/picture_file.h"
#include "plot/plot_error.h"
#include "plot/plot_inputs.h"
#include "plot/plot_picture.h"
#include "plot/plot_summary.h"
#include "plot/scores_layout.h"

namespace {

constexpr const char* kProgram = "sparsefactor-plot";
constexpr const char* kDefaultPicture = "loadings.png";

constexpr const char* kUsage = "usage: sparsefactor-plot RESULT_DIR [OUTPUT.png|.svg|.pdf]";

constexpr const char* kHelp =
    "usage: sparsefactor-plot RESULT_DIR [OUTPUT.png|.svg|.pdf]\n"
    "\n"
    "Draws the loadings in RESULT_DIR/LAM and the factor scores in RESULT_DIR/EX\n"
    "as two heat maps, one row per factor (factor 1 at the top, as in\n"
    "factors.tsv), and writes them to OUTPUT (default RESULT_DIR/loadings.png), as\n"
    "PNG, SVG or PDF after its extension. Reads RESULT_DIR/LAM, Z and EX, and\n"
    "only beside itr, which a run writes last as the seal of a whole snapshot; the\n"
    "title takes the input's name from command.txt, the iteration from itr and\n"
    "\"converged\" from the marker final; the gene and sample names come from\n"
    "loadings.tsv and scores.tsv when the directory has them, else numbers from 1.\n"
    "\n"
    "Colours: white is an exact zero, red positive, blue negative, reaching full\n"
    "strength at the colour scale (the 99th percentile of the non-zero |LAM|,\n"
    "and of |EX| for the scores); even the smallest non-zero value is visibly\n"
    "tinted. Green is a NaN. Each colour bar runs from -scale to +scale.\n"
    "\n"
    "Loadings: left of each row, the factor's number and its count of non-zero\n"
    "loadings; right of it, a grey square and the value of Z0, its weight on the\n"
    "local-shrinkage component (white 0, black 1). Genes with all loadings zero\n"
    "are left out. The others are grouped by the first factor on which they are\n"
    "non-zero, and sorted within the group from the most positive to the most\n"
    "negative loading on that factor. Beyond 2000 genes (or samples), several\n"
    "share a column, which shows the value of largest magnitude among them. Up\n"
    "to 100 columns are named below the heat map.\n"
    "\n"
    "Standard output: a tab-separated table of factor, non-zero loadings, Z0 and\n"
    "Z1, then the numbers of variables, left-out variables and NaN loadings, the\n"
    "variables per pixel column, the colour scale and the picture's path.\n";

// By the time this is filled, picture is a complete path: main has already applied the default, so
// run makes no choice between names.
struct PlotArgs {
  std::string result_dir;
  std::string picture;
};

// Returns 0 once the picture and the table are out. A PlotError passes through to main, which
// turns it into the message and status 1.
int run(const PlotArgs& args) {
  // The returned format is not used here. The call stands first so that a file name it rejects
  // ends the run before any input is loaded or laid out.
  picture_format(args.picture);
  const PlotInputs inputs = read_plot_inputs(args.result_dir);
  const LoadingsLayout layout = make_loadings_layout(inputs.LAM);
  const ScoresLayout scores = make_scores_layout(inputs.EX);
  // The lambda holds inputs, layout and scores by reference, so it may only be called while this
  // frame is alive. kMargin is the blank space wanted at the right and the bottom, which the
  // drawing code itself does not add.
  write_picture(
      args.picture, [&](cairo_t* cr) { draw_plot_picture(cr, inputs, layout, scores); }, kMargin);
  // Warnings go to standard error so that the table on standard output can still be split by
  // scripts. They leave the exit status at 0.
  if (layout.nan_loadings > 0) {
    std::cerr << kProgram << ": warning: " << args.result_dir << "/LAM holds "
              << layout.nan_loadings << " NaN loadings, drawn green\n";
  }
  if (layout.infinite_loadings > 0) {
    std::cerr << kProgram << ": warning: " << args.result_dir << "/LAM holds "
              << layout.infinite_loadings
              << " infinite loadings, drawn at full strength like the largest finite ones\n";
  }
  // Printed after write_picture, so a picture that fails with an exception leaves no table on
  // standard output.
  std::cout << plot_summary(inputs, layout) << "picture\t" << args.picture << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  // Words are judged from left to right and the first option decides: "--help" prints the help
  // even after three paths, but an unknown option before it ends with status 1.
  for (int n = 1; n < argc; ++n) {
    const std::string word = argv[n];
    if (word == "--help" || word == "-h") {
      std::cout << kHelp;
      return 0;
    }
    // A lone "-" has size 1 and counts as a path. A file whose name starts with a dash has to be
    // given as "./-name.png".
    if (word.size() > 1 && word[0] == '-') {
      std::cerr << kProgram << ": unknown option " << word << " (" << kUsage << ")\n";
      return 1;
    }
    positional.push_back(word);
  }
  if (positional.empty() || positional.size() > 2) {
    std::cerr << kProgram << ": expected a result directory and at most one output file (" << kUsage
              << ")\n";
    return 1;
  }

  PlotArgs args;
  args.result_dir = positional[0];
  // With "run1" alone the picture is "run1/loadings.png". A second argument is taken as it stands,
  // relative to the working directory and not to the result directory.
  args.picture = positional.size() == 2 ? positional[1] : args.result_dir + "/" + kDefaultPicture;
  try {
    return run(args);
  } catch (const PlotError& error) {
    std::cerr << kProgram << ": " << error.what() << "\n";
    return 1;
  }
}
