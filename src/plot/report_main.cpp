// sparsefactor-report: the factors of a result directory explained, as one
// HTML page (RESULT_DIR/report.html unless --out says otherwise) and, beside
// it, its tables as TSV for scripts. Errors are one line on standard error
// and status 1; notes on what was left out go to standard error too.

#include <iostream>
#include <string>
#include <vector>

#include "plot/plot_error.h"
#include "plot/report_files.h"
#include "plot/report_inputs.h"
#include "plot/report_page.h"
#include "plot/report_tables.h"

namespace {

constexpr const char* kProgram = "sparsefactor-report";
constexpr const char* kDefaultPage = "report.html";
// These two names serve both the writing in run and the links inside the page, so the links follow
// the files. kHelp spells the names out again and has to be changed with them.
constexpr const char* kFactorsFile = "factors-by-share.tsv";
constexpr const char* kAssociationsFile = "associations.tsv";

constexpr const char* kUsage =
    "usage: sparsefactor-report RESULT_DIR [--samples TABLE] [--genes TABLE] [--out FILE.html]";

constexpr const char* kHelp =
    "usage: sparsefactor-report RESULT_DIR [--samples TABLE] [--genes TABLE] [--out FILE.html]\n"
    "\n"
    "Writes a report of the fit in RESULT_DIR as one self-contained HTML page (default\n"
    "RESULT_DIR/report.html) and, beside it, its tables as factors-by-share.tsv and\n"
    "associations.tsv. The page shows the factors ordered by their share of the data,\n"
    "with the cumulative share, their gene counts, sparse or dense, and their top\n"
    "genes; each annotation of the samples against each factor, as a table and a heat\n"
    "map; each factor's scores by the groups of the annotation it goes with best and\n"
    "its top genes' loadings; the loadings of every factor's top genes and the scores\n"
    "of the samples, ordered by an annotation.\n"
    "\n"
    "  --samples TABLE  the samples' annotations: tab- or comma-separated (found from\n"
    "                   the first line), a header, the first column the sample names\n"
    "                   of scores.tsv (what pData, colData or obs export). A column of\n"
    "                   numbers (empty, NA and NaN missing) is tested by Spearman's rank\n"
    "                   correlation; any other column holds groups, each tested against\n"
    "                   the rest of the samples: effect 2AUC-1 and a Mann-Whitney p value.\n"
    "                   p values are adjusted over the whole table (Benjamini-Hochberg).\n"
    "  --genes TABLE    names to show for the genes: the first column the gene names of\n"
    "                   loadings.tsv, the second the name to show (symbols beside ids).\n"
    "  --out FILE.html  where to write the page; the TSV files go beside it.\n"
    "\n"
    "Files are written as the fit writes its own: new files, renamed into place, never\n"
    "through a symbolic link.\n";

// page stays empty until --out or main's default fills it; run needs it filled, since the output
// directory is opened from it.
struct ReportArgs {
  ReportOptions options;
  std::string page;
};

// Everything is read and computed before the directory is opened, so an exception from either step
// leaves no file written. Exceptions pass through to main.
int run(const ReportArgs& args) {
  const ReportInputs inputs = read_report_inputs(args.options);
  for (const std::string& note : inputs.notes) {
    std::cerr << kProgram << ": note: " << note << "\n";
  }
  const ReportTables tables = make_report_tables(inputs);
  ResultDirectory dir = open_report_directory(args.page);
  // The table text gets its closing newline here, while report_page ends its own text with one.
  write_report_file(dir, kFactorsFile, factor_table_tsv(inputs, tables) + "\n");
  write_report_file(dir, kAssociationsFile, association_table_tsv(inputs, tables) + "\n");
  // The page goes last, so that by then the two tables it links to have been written.
  write_report_file(dir,
                    report_file_name(args.page),
                    report_page(inputs, tables, ReportPageFiles{kFactorsFile, kAssociationsFile}));
  // The sync comes before the paths are printed, so a script that reads them from standard output
  // gets them only after the earlier steps have succeeded.
  dir.sync();
  std::cout << "report\t" << args.page << "\n"
            << "factors\t" << dir.path_of(kFactorsFile) << "\n"
            << "associations\t" << dir.path_of(kAssociationsFile) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ReportArgs args;
  std::vector<std::string> positional;
  for (int n = 1; n < argc; ++n) {
    const std::string word = argv[n];
    if (word == "--help" || word == "-h") {
      std::cout << kHelp;
      return 0;
    }
    if (word == "--samples" || word == "--genes" || word == "--out") {
      // The end of argv is tested first, so argv[n + 1] is read only when there is such a word. An
      // empty value is refused because an empty page means "not given" further down.
      if (n + 1 == argc || argv[n + 1][0] == '\0') {
        std::cerr << kProgram << ": " << word << " needs a file (" << kUsage << ")\n";
        return 1;
      }
      // Taking the value moves n past it, so it is not parsed as a word of its own, even when it
      // starts with a dash. An option given twice keeps its last value.
      const std::string value = argv[++n];
      if (word == "--samples") args.options.samples = value;
      if (word == "--genes") args.options.genes = value;
      if (word == "--out") args.page = value;
      continue;
    }
    // A lone "-" is not an option here and counts as a positional word.
    if (word.size() > 1 && word[0] == '-') {
      std::cerr << kProgram << ": unknown option " << word << " (" << kUsage << ")\n";
      return 1;
    }
    positional.push_back(word);
  }
  if (positional.size() != 1) {
    std::cerr << kProgram << ": expected one result directory (" << kUsage << ")\n";
    return 1;
  }
  args.options.result_dir = positional[0];
  // Without --out, a result directory fit1 gives fit1/report.html. The tables go into the page's
  // directory, so --out moves them as well.
  if (args.page.empty()) args.page = args.options.result_dir + "/" + kDefaultPage;
  // Checked before run, so an --out without a file name is reported before any input is read.
  if (report_file_name(args.page).empty()) {
    std::cerr << kProgram << ": --out " << args.page << " names a directory, not a file\n";
    return 1;
  }
  try {
    return run(args);
  } catch (const PlotError& error) {
    std::cerr << kProgram << ": " << error.what() << "\n";
    return 1;
  }
}
