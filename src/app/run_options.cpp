/*
 * Turns the words of a command line into a RunOptions and refuses values that cannot be used.
 * Flags and text values are found through two tables that pair an option name with a RunOptions
 * field, so one lookup serves the scan, the warnings and the spelling suggestions. parse_options
 * first looks for the two words that stop a run, then scans for values, collects the warnings, and
 * converts numbers and names last. The output directory is checked by a separate call, which
 * parse_options does not make. Failures are thrown as RunError with the offending word quoted.
 */
#include "app/run_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include "base/run_error.h"

namespace {

// The --nf word converted as strtol does it in base 10 (leading white space
// and a sign accepted, no digits give 0); then only a usable factor count is
// accepted, and nothing may follow the digits: "1e3" or "2.9" would
// otherwise run with 1 or 2 factors.
int convert_nf(const char* word) {
  // strtol sets errno on overflow but never clears it, so an ERANGE left by an earlier call would
  // make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(word, &end, 10);
  const std::string quoted = "--nf \"" + std::string(word) + "\"";
  const std::string range = "the number of factors must be a whole number from 1 to 2147483647";
  // A word without digits leaves `end` at its start and gets past this test: "abc" converts to 0
  // and is refused below as reading as 0.
  if (end != word && *end != '\0') {
    throw RunError(quoted + " has text after the number: " + range);
  }
  // Where long has 64 bits, 3000000000 converts without ERANGE, so the comparison with INT_MAX is
  // what keeps the cast at the end from changing the value.
  if (errno == ERANGE || value > INT_MAX) {
    throw RunError(quoted + " is out of range: " + range);
  }
  if (value < 1) {
    throw RunError(quoted + " reads as " + std::to_string(value) + ": " + range);
  }
  return static_cast<int>(value);
}

// Digits only: no sign, no white space, nothing after the number.
std::uint64_t convert_seed(const char* word) {
  const char* end = word + std::strlen(word);
  std::uint64_t value = 0;
  // For an unsigned type from_chars takes no sign, and it skips no white space, so "-1" and " 7"
  // fail here instead of wrapping or being trimmed. 2^64 sets `error`, and "12x" leaves `stop`
  // before `end`.
  const auto [stop, error] = std::from_chars(word, end, value, 10);
  if (word == end || error != std::errc() || stop != end) {
    throw RunError("--seed \"" + std::string(word) +
                   "\" is not a decimal number from 0 to 18446744073709551615");
  }
  return value;
}

}  // namespace

// The match is exact and case-sensitive: "PCA" throws.
StartValues convert_start(const std::string& option, const std::string& word) {
  if (word == "pca") return StartValues::kRotatedComponents;
  if (word == "random") return StartValues::kRandom;
  throw RunError(option + " \"" + word + "\" is not a start: use \"pca\" or \"random\"");
}

int convert_restarts(const std::string& option, const std::string& word) {
  int value = 0;
  const char* end = word.data() + word.size();
  // from_chars reads a minus sign into an int, so "-3" converts and is refused by the lower bound,
  // while "+3" does not convert at all. On overflow `value` stays 0 and `error` is set.
  const auto [stop, error] = std::from_chars(word.data(), end, value, 10);
  if (word.empty() || error != std::errc() || stop != end || value < 1 || value > kMaxRestarts) {
    throw RunError(option + " \"" + word + "\" is not a whole number from 1 to " +
                   std::to_string(kMaxRestarts) + " (1 is a single fit)");
  }
  return value;
}

// Must stay the inverse of convert_start: a new StartValues would be named "pca" here until it
// gets a case of its own.
const char* start_name(StartValues start) {
  return start == StartValues::kRandom ? "random" : "pca";
}

namespace {

// The options without a value, and those whose value is kept as it is.
struct FlagOption {
  const char* name;
  // A pointer to member, not to an object: flag_of applies it to the RunOptions it is given, so
  // the table can be constant and shared.
  bool RunOptions::*field;
};
constexpr FlagOption kFlagOptions[] = {
    {"--prune-underflow", &RunOptions::prune_underflow},
    {"--centre", &RunOptions::centre},
    {"--genes-in-lines", &RunOptions::genes_in_lines},
    {"--header", &RunOptions::header},
    {"--row-names", &RunOptions::row_names},
};

// The same pairing for options whose next word is stored as text; a new one needs only a field and
// a table row to be scanned, recognised and suggested.
struct TextOption {
  const char* name;
  std::string RunOptions::*field;
};
const TextOption kTextOptions[] = {
    {"--y", &RunOptions::y},
    {"--out", &RunOptions::out},
    {"--sep", &RunOptions::sep},
    {"--gene-names", &RunOptions::gene_names},
    {"--sample-names", &RunOptions::sample_names},
};

// Gives the field to set, or null when the word is no flag. The whole word must match, so
// "--header=1" finds nothing.
bool* flag_of(RunOptions& options, std::string_view word) {
  for (const FlagOption& option : kFlagOptions) {
    if (word == option.name) return &(options.*option.field);
  }
  return nullptr;
}

// The pointer leads into `options` itself, so it is valid only as long as that object, and writing
// through it sets the option.
std::string* text_of(RunOptions& options, std::string_view word) {
  for (const TextOption& option : kTextOptions) {
    if (word == option.name) return &(options.*option.field);
  }
  return nullptr;
}

// Characters of an ignored word quoted in its warning.
constexpr std::size_t kQuotedWordChars = 60;

// Option names that take a value and are converted after the scan.
constexpr const char* kConvertedOptions[] = {"--nf", "--seed", "--start", "--restarts"};
constexpr const char* kStopOptions[] = {"--help", "--version"};

// Must agree with the condition of the same name in parse_options; otherwise a value that was used
// would be warned about, or an ignored one would pass in silence.
bool takes_value(RunOptions& options, std::string_view word) {
  for (const char* name : kConvertedOptions) {
    if (word == name) return true;
  }
  return text_of(options, word) != nullptr;
}

bool is_option(RunOptions& options, std::string_view word) {
  for (const char* name : kStopOptions) {
    if (word == name) return true;
  }
  return flag_of(options, word) != nullptr || takes_value(options, word);
}

// Edits (insertions, deletions, substitutions) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the usual distance table is enough: before step i, row[j] is the distance from the
  // first i - 1 characters of a to the first j of b. Row 0 is j insertions.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three candidates are deleting a[i - 1], inserting b[j - 1], and matching or
      // substituting. row[j] still holds the previous row, row[j - 1] already this one, and
      // `diagonal` the previous row's j - 1, which was overwritten a step ago and so had to be
      // saved in `above`.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option one or two edits from `word`, the nearest first; empty if none.
std::string nearest_option(std::string_view word) {
  std::vector<const char*> names(std::begin(kConvertedOptions), std::end(kConvertedOptions));
  for (const TextOption& option : kTextOptions) names.push_back(option.name);
  for (const FlagOption& option : kFlagOptions) names.push_back(option.name);
  names.insert(names.end(), std::begin(kStopOptions), std::end(kStopOptions));
  std::string nearest;
  // Starting at 3 lets only distances up to 2 through. The comparison is strict, so on a tie the
  // earlier name stays: "--see" is one edit from both "--seed" and "--sep", and gives "--seed".
  std::size_t best = 3;
  for (const char* name : names) {
    const std::size_t distance = edit_distance(word, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

// One warning per word that is neither an option nor the value of one. The
// program path (the first word) is not judged, unless it is an option. A
// word after an unknown option that does not look like an option itself is
// taken as its value, in the same warning.
std::vector<std::string> ignored_word_warnings(RunOptions& options,
                                               int argc,
                                               const char* const* argv) {
  std::vector<bool> used(static_cast<std::size_t>(argc), false);
  if (argc > 0) used[0] = true;
  // This pass starts at the program path and judges value words as options too, just as the scan
  // in parse_options does. In `--out --nf 7` the word "--nf" is both a value and an option, so 7
  // is marked as used as well.
  for (int w = 0; w < argc; ++w) {
    if (!is_option(options, argv[w])) continue;
    used[static_cast<std::size_t>(w)] = true;
    if (takes_value(options, argv[w]) && w + 1 < argc) used[static_cast<std::size_t>(w) + 1] = true;
  }
  std::vector<std::string> warnings;
  for (int w = 1; w < argc; ++w) {
    if (used[static_cast<std::size_t>(w)]) continue;
    const std::string word = argv[w];
    // A lone "-" is not option-like and gets the plain wording; "-5" is, and is reported as no
    // option.
    const bool option_like = word.size() > 1 && word[0] == '-';
    std::string ignored = word;
    // `--sed 7` gives one warning, for "--sed 7", with "--seed" suggested. A following word that
    // is in use or starts with '-' is left alone, so `--sed --nf 7` does not swallow "--nf".
    if (option_like && w + 1 < argc && !used[static_cast<std::size_t>(w) + 1] &&
        argv[w + 1][0] != '-') {
      ignored += std::string(" ") + argv[w + 1];
      used[static_cast<std::size_t>(w) + 1] = true;
    }
    // A long word is cut, so that the warning stays one readable line.
    if (ignored.size() > kQuotedWordChars) ignored = ignored.substr(0, kQuotedWordChars) + "...";
    std::string warning = "ignoring \"" + ignored + "\": ";
    if (!option_like) {
      warning += "it is neither an option nor the value of one";
    } else {
      // The cut applied to `ignored` does not shorten `word`, so a long word is replaced by "it"
      // here.
      warning += (word.size() > kQuotedWordChars ? "it" : word) + " is not an option";
      const std::string nearest = nearest_option(word);
      if (!nearest.empty()) warning += "; did you mean " + nearest + "?";
    }
    warnings.push_back(warning);
  }
  return warnings;
}

}  // namespace

// The order matters: stop words, scan, warnings, empty-name check, conversions. A throw in a later
// step discards the warnings already collected, since they live in the returned object.
RunOptions parse_options(int argc, const char* const* argv) {
  RunOptions options;
  for (int w = 0; w < argc; ++w) {
    const std::string_view word = argv[w];
    options.help = options.help || word == "--help";
    options.version = options.version || word == "--version";
  }
  // The other fields still hold their defaults here, `y` and `out` being empty, so a caller has to
  // test help and version before using them.
  if (options.help || options.version) return options;

  // The words that win; converted once the scan is over.
  const char* nf_word = nullptr;
  // These point into argv, nothing is copied. Null means the option was absent, which leaves the
  // default in place and the seed unset.
  const char* seed_word = nullptr;
  const char* start_word = nullptr;
  const char* restarts_word = nullptr;
  for (int w = 0; w < argc; ++w) {
    const std::string_view word = argv[w];
    bool* flag = flag_of(options, word);
    if (flag != nullptr) {
      *flag = true;
      continue;
    }
    // A converted option is named in three places: kConvertedOptions, this condition and the chain
    // below. One missing from the chain would reach the last branch, where text_of returns null
    // for it.
    const bool takes_value = word == "--nf" || word == "--seed" || word == "--start" ||
                             word == "--restarts" || text_of(options, word) != nullptr;
    if (!takes_value) continue;
    // This also catches a name that was itself taken as a value: a command line ending in `--out
    // --nf` fails on "--nf".
    if (w + 1 >= argc) {
      throw RunError("option " + std::string(word) + " has no value: it is the last word");
    }
    // The scan moves on by one word, so the value word is compared as an
    // option name too.
    const char* value = argv[w + 1];
    if (word == "--nf") {
      nf_word = value;
    } else if (word == "--seed") {
      seed_word = value;
    } else if (word == "--start") {
      start_word = value;
    } else if (word == "--restarts") {
      restarts_word = value;
    } else {
      *text_of(options, word) = value;
    }
  }
  options.warnings = ignored_word_warnings(options, argc, argv);
  // An empty path would read as the option left out, and the names given
  // up without a word.
  for (const char* name : {"--gene-names", "--sample-names"}) {
    // Going backwards, the first match is the occurrence that wins, and the break leaves earlier
    // ones unjudged: an empty name followed by a later good one is accepted. Starting at argc - 2
    // keeps argv[w + 1] in range and skips the loop when there are fewer than two words.
    for (int w = argc - 2; w >= 0; --w) {
      if (std::string_view(argv[w]) != name) continue;
      if (argv[w + 1][0] == '\0') {
        throw RunError(std::string(name) + " is empty: give the file of names, or leave it out");
      }
      break;
    }
  }
  if (nf_word != nullptr) options.nf = convert_nf(nf_word);
  if (seed_word != nullptr) options.seed = convert_seed(seed_word);
  if (start_word != nullptr) options.start = convert_start("--start", start_word);
  if (restarts_word != nullptr) options.restarts = convert_restarts("--restarts", restarts_word);
  return options;
}

void check_output_directory(const std::string& out) {
  if (out.empty()) {
    throw RunError("--out is missing or empty: give the existing directory for the results");
  }
  const std::string quoted = "--out directory \"" + out + "\"";
  // stat follows symbolic links, so a link to a directory is accepted.
  struct stat info;
  if (stat(out.c_str(), &info) != 0) {
    throw RunError(quoted + " cannot be used: " + std::strerror(errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    throw RunError(quoted + " is not a directory");
  }
  // Creating a file in a directory takes search permission as well as write permission, hence both
  // bits.
  if (access(out.c_str(), W_OK | X_OK) != 0) {
    throw RunError(quoted + " is not writable: " + std::strerror(errno));
  }
}

// The defaults are typed into the text: 50 and 20 have to be changed together with RunOptions::nf
// and kDefaultRestarts.
const char* usage_text() {
  return "Usage: sparsefactor --y FILE --out DIR [--nf K] [--sep tab|space|comma] [--seed N]\n"
         "                   [--start pca|random] [--restarts N] [--genes-in-lines] [--header]\n"
         "                   [--row-names] [--gene-names FILE] [--sample-names FILE]\n"
         "                   [--centre] [--prune-underflow]\n"
         "\n"
         "Fits a sparse Bayesian factor model to an expression matrix (one sample per\n"
         "line, one gene per field, unless --genes-in-lines; plain or gzip-compressed)\n"
         "and writes the estimates as text matrices into DIR.\n"
         "\n"
         "  --y FILE         input matrix, a regular file\n"
         "  --out DIR        existing directory for command.txt and the result files\n"
         "  --nf K           initial number of factors (default 50)\n"
         "  --sep tab|space|comma\n"
         "                   field separator of FILE (default tab)\n"
         "  --genes-in-lines FILE has one gene per line and one sample per field\n"
         "                   (default: one sample per line, one gene per field)\n"
         "  --header         the first line of FILE holds column names\n"
         "  --row-names      the first field of every line of FILE is a name\n"
         "  --gene-names F   names of the genes, one per line, for a FILE without them\n"
         "  --sample-names F names of the samples, one per line, likewise\n"
         "  --seed N         seed of the start's random numbers, 0 to 2^64-1\n"
         "                   (default: the clock times the process id)\n"
         "  --start pca|random\n"
         "                   initial loadings: the principal components rotated\n"
         "                   towards sparse factors (pca, the default), or random\n"
         "                   normal draws (random)\n"
         "  --centre         subtract each gene's mean over the samples before the fit\n"
         "                   and write the means to gene_means.tsv (default: the\n"
         "                   values as given)\n"
         "  --restarts N     fits of four fifths of the samples, each from its own\n"
         "                   seed, whose factors found by at least half of them\n"
         "                   start the fit of every sample (default 20; 1 is a\n"
         "                   single fit)\n"
         "  --prune-underflow\n"
         "                   remove a factor whose PHI falls below the double range,\n"
         "                   as the plain updates do, instead of holding PHI at the\n"
         "                   smallest normal double; for comparing with such results\n"
         "  --help           print this text and exit\n"
         "  --version        print the version and exit\n"
         "\n"
         "Each value is the word after its option; a later occurrence wins.\n";
}
