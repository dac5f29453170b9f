#pragma once

// The command line of a run and the paths derived from it. parse_options
// scans every word, the program path included, comparing each with the
// option names; an option's value is the next word, which is itself compared
// again (for `--out --nf 7` the output directory is "--nf" and nf is 7), and
// a later occurrence replaces an earlier one. Words that match no option are
// ignored, each with a warning in `warnings`. Values are converted and
// checked after the scan, so only the value that wins is judged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Where the fit's loadings start: the data's principal axes rotated towards
// sparse, independent columns (the default), or standard normal draws.
enum class StartValues { kRotatedComponents, kRandom };

// Fits whose consensus starts the fit (app/restarts.h) by default, and at
// most; 1 is the single fit. On the leukaemia set the share of a run's
// factors that came back at |r| >= 0.9 in runs on two subsets of nine
// tenths was 0.35 with 10 restarts, 0.47 with 20 and 0.48 with 30.
constexpr int kDefaultRestarts = 20;
constexpr int kMaxRestarts = 1000;

struct RunOptions {
  int nf = 50;                        // --nf: initial number of factors K
  std::string y;                      // --y: input matrix file
  std::string out;                    // --out: existing output directory
  std::string sep = "tab";            // --sep: "tab", "space" or "comma", checked by the reader
  bool genes_in_lines = false;        // --genes-in-lines: one gene per line
  bool header = false;                // --header: the first line holds column names
  bool row_names = false;             // --row-names: every line starts with a name
  std::string gene_names;             // --gene-names: file of gene names, one per line
  std::string sample_names;           // --sample-names: file of sample names
  std::optional<std::uint64_t> seed;  // --seed; unset: make_run_seed()
  StartValues start = StartValues::kRotatedComponents;  // --start pca|random
  bool centre = false;              // --centre: subtract each gene's mean before the fit
  int restarts = kDefaultRestarts;  // --restarts N
  bool prune_underflow = false;     // --prune-underflow: PHI below the double range removes
  bool help = false;                // --help: print the usage text and stop
  bool version = false;             // --version: print the version and stop
  // One line per word that is neither an option nor the value of one: such
  // words are ignored (scripts may pass extra words), but a mistyped option
  // would otherwise go unnoticed. Without the "sparsefactor: warning: ".
  std::vector<std::string> warnings;
};

// Throws RunError for an option name with no value word after it, an --nf
// value below 1 or outside the 32-bit range, a --seed value that is not a
// decimal unsigned 64-bit number, and a --start value other than "pca" and
// "random". When --help or --version appears, nothing
// else is checked.
RunOptions parse_options(int argc, const char* const* argv);

// Throws RunError unless `out` names an existing directory this process may
// create files in. An empty `out` is refused: it would put every result file
// into the file-system root.
void check_output_directory(const std::string& out);

// StartValues from its name ("pca", "random"); throws RunError naming
// `option` for any other word.
StartValues convert_start(const std::string& option, const std::string& word);

// A restart count from 1 to kMaxRestarts, digits only; `option` names it in
// the message.
int convert_restarts(const std::string& option, const std::string& word);

// The name of a StartValues, as convert_start reads it.
const char* start_name(StartValues start);

// The text printed for --help.
const char* usage_text();
