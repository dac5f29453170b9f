// sparsefactor-plot: draws the loadings of a result directory as a PNG heat
// map and prints the figures beside it on standard output. Errors are one
// line on standard error and status 1.

#include <iostream>
#include <string>
#include <vector>

#include "plot/loadings_layout.h"
#include "plot/loadings_picture.h"
#include "plot/plot_error.h"
#include "plot/plot_inputs.h"
#include "plot/plot_summary.h"
#include "plot/png_writer.h"

namespace {

constexpr const char* kProgram = "sparsefactor-plot";
constexpr const char* kDefaultPicture = "loadings.png";

constexpr const char* kUsage = "usage: sparsefactor-plot RESULT_DIR [OUTPUT.png]";

constexpr const char* kHelp =
    "usage: sparsefactor-plot RESULT_DIR [OUTPUT.png]\n"
    "\n"
    "Draws the loadings in RESULT_DIR/LAM as a heat map, factors as rows (factor 0\n"
    "at the top) and variables as columns, and writes it to OUTPUT.png (default\n"
    "RESULT_DIR/loadings.png). Reads RESULT_DIR/LAM and RESULT_DIR/Z.\n"
    "\n"
    "Colours: white is an exact zero, red positive, blue negative, reaching full\n"
    "strength at the colour scale (the 99th percentile of the non-zero |LAM|);\n"
    "even the smallest non-zero loading is visibly tinted. Green is a NaN.\n"
    "The colour bar below runs from -scale to +scale.\n"
    "\n"
    "Columns: variables with all loadings zero are left out. The others are\n"
    "grouped by the first factor on which they are non-zero, and sorted within\n"
    "the group from the most positive to the most negative loading on that\n"
    "factor. Beyond 2000 such variables, several share a pixel column, which\n"
    "shows the loading of largest magnitude among them.\n"
    "\n"
    "Right of each factor's row: a bar for its number of non-zero loadings\n"
    "(full length is the largest count) and a grey square for Z0, its weight on\n"
    "the local-shrinkage component (white 0, black 1).\n"
    "\n"
    "Standard output: a tab-separated table of factor, non-zero loadings, Z0 and\n"
    "Z1, then the numbers of variables, left-out variables and NaN loadings, the\n"
    "variables per pixel column, the colour scale and the picture's path. The\n"
    "same table is stored in the PNG as its Description text.\n";

struct PlotArgs {
  std::string result_dir;
  std::string picture;
};

int run(const PlotArgs& args) {
  const PlotInputs inputs = read_plot_inputs(args.result_dir);
  const LoadingsLayout layout = make_loadings_layout(inputs.LAM);
  const std::string summary = plot_summary(inputs, layout);
  write_png(args.picture,
            draw_loadings_picture(inputs, layout),
            {{"Title", "sparsefactor loadings of " + args.result_dir}, {"Description", summary}});
  if (layout.nan_loadings > 0) {
    std::cerr << kProgram << ": warning: " << args.result_dir << "/LAM holds "
              << layout.nan_loadings << " NaN loadings, drawn green\n";
  }
  std::cout << summary << "picture\t" << args.picture << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  for (int n = 1; n < argc; ++n) {
    const std::string word = argv[n];
    if (word == "--help" || word == "-h") {
      std::cout << kHelp;
      return 0;
    }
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
  args.picture = positional.size() == 2 ? positional[1] : args.result_dir + "/" + kDefaultPicture;
  try {
    return run(args);
  } catch (const PlotError& error) {
    std::cerr << kProgram << ": " << error.what() << "\n";
    return 1;
  }
}
