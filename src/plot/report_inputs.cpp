/*
 * Gathers and cross-checks the tables a report needs. read_report_inputs first loads the result
 * directory's own files, repeating this until the seal shows that one snapshot was read
 * throughout. Only then does it match the optional gene and sample tables by name, since both
 * matches need the names just loaded. The helpers fill one ReportInputs in place, mostly by
 * appending, and record columns they leave out as notes; unusable tables end in a PlotError.
 */
#include "plot/report_inputs.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <set>
#include <unordered_map>
#include <utility>

#include "plot/plot_error.h"
#include "plot/text_table.h"

namespace {

// Columns outside this set are passed on to the report as extra columns, in their order in the
// file.
const std::set<std::string> kKnownFactorColumns = {
    "factor", "nonzero", "Z0", "phi_floor", "share", "matches", "top_genes"};

// The whole text must be a number, apart from spaces around it: " 1.5 " is accepted, "1.5x" and ""
// are not. A leading plus is skipped because from_chars does not accept one. After a false return,
// value may still hold the part that was read, so callers must not use it.
bool parse_number(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  if (begin < end && *begin == '+') ++begin;
  const std::from_chars_result parsed = std::from_chars(begin, end, value);
  return parsed.ec == std::errc() && parsed.ptr == end && begin < end;
}

bool is_missing(const std::string& text) {
  return text.empty() || text == "NA" || text == "NaN" || text == "nan";
}

void read_factor_table(const std::string& result_dir, ReportInputs& inputs) {
  const std::string path = result_dir + "/factors.tsv";
  const TextTable table = read_text_table("factor table", path);
  const int K = inputs.plot.LAM.rows;
  // Rows are paired with factors by position, the first row being factor 1, so the counts have to
  // agree.
  if (static_cast<int>(table.rows.size()) != K) {
    throw PlotError(path + ": " + std::to_string(table.rows.size()) + " factors, but " +
                    result_dir + "/LAM has " + std::to_string(K));
  }
  int share_column = -1;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    if (table.header[c] == "share") share_column = static_cast<int>(c);
    if (kKnownFactorColumns.count(table.header[c]) == 0) {
      inputs.extra_columns.push_back(table.header[c]);
    }
  }
  if (share_column < 0) throw PlotError(path + ": no column \"share\" in the header");
  inputs.extra.resize(static_cast<std::size_t>(K));
  for (int k = 0; k < K; ++k) {
    const std::vector<std::string>& row = table.rows[static_cast<std::size_t>(k)];
    double share = 0.0;
    if (!parse_number(row[static_cast<std::size_t>(share_column)], share)) {
      throw PlotError(path + ":" + std::to_string(table.lines[static_cast<std::size_t>(k)]) +
                      ": the share is not a number");
    }
    inputs.share.push_back(share);
    for (std::size_t c = 0; c < table.header.size(); ++c) {
      // The same test in the same column order as for the header keeps extra[k][n] under
      // extra_columns[n].
      if (kKnownFactorColumns.count(table.header[c]) == 0) {
        inputs.extra[static_cast<std::size_t>(k)].push_back(row[c]);
      }
    }
  }
}

void read_gene_names(const std::string& path, ReportInputs& inputs) {
  // Each gene starts with its own name, so genes that the table lacks, or gives no name for, keep
  // it.
  inputs.shown_genes = inputs.plot.gene_names;
  if (path.empty()) return;
  const TextTable table = read_text_table("--genes", path);
  if (table.header.size() < 2) {
    throw PlotError("--genes " + path +
                    ": expected two columns, the gene names of loadings.tsv and the names to show");
  }
  std::unordered_map<std::string, std::size_t> gene_index;
  for (std::size_t i = 0; i < inputs.plot.gene_names.size(); ++i) {
    // emplace keeps the first index of a repeated name, so only the first gene of that name can be
    // renamed.
    gene_index.emplace(inputs.plot.gene_names[i], i);
  }
  std::vector<std::vector<std::string>> rows = table.rows;
  // A table without a header starts with a gene.
  if (gene_index.count(table.header[0]) > 0) rows.insert(rows.begin(), table.header);
  int matched = 0;
  for (const std::vector<std::string>& row : rows) {
    const auto found = gene_index.find(row[0]);
    if (found == gene_index.end() || is_missing(row[1])) continue;
    // When a gene is listed twice the later row wins, unlike in the sample table, where a repeat
    // is an error.
    inputs.shown_genes[found->second] = row[1];
    ++matched;
  }
  if (matched == 0) {
    throw PlotError(
        "--genes " + path + ": no name in its first column is a gene of loadings.tsv" +
        (inputs.plot.gene_names.empty() ? "" : " (such as \"" + inputs.plot.gene_names[0] + "\")"));
  }
}

void read_annotations(const std::string& path, ReportInputs& inputs) {
  if (path.empty()) return;
  const TextTable table = read_text_table("--samples", path);
  const std::vector<std::string>& samples = inputs.plot.sample_names;
  std::unordered_map<std::string, std::size_t> sample_index;
  for (std::size_t j = 0; j < samples.size(); ++j) sample_index.emplace(samples[j], j);
  // row_of[j]: the table's row of sample j, or -1.
  std::vector<int> row_of(samples.size(), -1);
  int matched = 0;
  for (std::size_t r = 0; r < table.rows.size(); ++r) {
    const auto found = sample_index.find(table.rows[r][0]);
    if (found == sample_index.end()) continue;
    // Two rows for one sample could disagree, so the table is refused. This also makes matched a
    // count of distinct samples, which the subtraction in the note below depends on.
    if (row_of[found->second] >= 0) {
      throw PlotError("--samples " + path + ":" + std::to_string(table.lines[r]) + ": sample \"" +
                      table.rows[r][0] + "\" is there twice");
    }
    row_of[found->second] = static_cast<int>(r);
    ++matched;
  }
  if (matched == 0) {
    throw PlotError("--samples " + path + ": no name in its first column is a sample of " +
                    "scores.tsv" + (samples.empty() ? "" : " (such as \"" + samples[0] + "\")") +
                    (table.rows.empty() ? "" : "; the table has \"" + table.rows[0][0] + "\""));
  }
  // With 10 samples of which 8 were matched, the note reads "2 of 10 samples". The unmatched keep
  // row -1 and are treated as having missing values in every column.
  if (matched < static_cast<int>(samples.size())) {
    inputs.notes.push_back(std::to_string(samples.size() - matched) + " of " +
                           std::to_string(samples.size()) +
                           " samples are not in --samples: they take part in no test");
  }
  for (std::size_t c = 1; c < table.header.size(); ++c) {
    const std::string& name = table.header[c];
    std::vector<std::string> texts;
    // Holds until a value that is present fails to parse: a single "high" among numbers turns the
    // whole column into groups. Both forms are collected in one pass, with NaN or an empty text
    // for a missing value, so that entry j stays sample j.
    bool numeric = true;
    int present = 0;
    std::vector<double> numbers;
    for (std::size_t j = 0; j < samples.size(); ++j) {
      const std::string text =
          row_of[j] < 0 ? std::string() : table.rows[static_cast<std::size_t>(row_of[j])][c];
      double value = std::nan("");
      if (!is_missing(text)) {
        ++present;
        if (!parse_number(text, value)) numeric = false;
      }
      texts.push_back(is_missing(text) ? std::string() : text);
      numbers.push_back(value);
    }
    // Has to come before the numeric test: a column without values never fails to parse and would
    // pass as numeric.
    if (present == 0) {
      inputs.notes.push_back("column \"" + name + "\" has no value for these samples: left out");
      continue;
    }
    if (numeric) {
      inputs.annotations.push_back(numeric_annotation(name, std::move(numbers)));
      continue;
    }
    // Only columns with some text that is not a number get here, so a numeric column may have any
    // number of different values. Of the groups, 2 to 30 are kept; 1, or 31 and more, give a note.
    Annotation groups = group_annotation(name, texts);
    if (groups.names.size() < 2) {
      inputs.notes.push_back("column \"" + name + "\" holds one group only: left out");
    } else if (static_cast<int>(groups.names.size()) > kMaxGroups) {
      inputs.notes.push_back("column \"" + name + "\" holds " +
                             std::to_string(groups.names.size()) + " different values (more than " +
                             std::to_string(kMaxGroups) + " groups): left out, as names");
    } else {
      inputs.annotations.push_back(std::move(groups));
    }
  }
}

// The seal "itr" as stat sees it: a new snapshot replaces the file.
bool same_seal(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

ReportInputs read_report_inputs(const ReportOptions& options) {
  ReportInputs inputs;
  // factors.tsv is read after the sealed files: a snapshot published
  // meanwhile makes the reading start again.
  constexpr int kAttempts = 3;
  const std::string seal = options.result_dir + "/itr";
  for (int attempt = 1;; ++attempt) {
    // The readers append to their vectors, so a second attempt must start from empty ones or the
    // shares and extra columns would be there twice.
    inputs = ReportInputs();
    struct stat before;
    const bool sealed = ::stat(seal.c_str(), &before) == 0;
    inputs.plot = read_plot_inputs(options.result_dir);
    read_factor_table(options.result_dir, inputs);
    struct stat after;
    // The reading counts only if the seal existed before it and is the same file after it. A
    // snapshot published in between changes the seal, and then LAM and factors.tsv could come from
    // different iterations.
    if (sealed && ::stat(seal.c_str(), &after) == 0 && same_seal(before, after)) break;
    // The third failed comparison throws, so a directory that keeps changing cannot hold the loop
    // for ever.
    if (attempt == kAttempts) {
      throw PlotError(options.result_dir + ": a run replaced its snapshot " +
                      std::to_string(kAttempts) + " times while it was read; try again");
    }
  }
  // These two tables are not covered by the seal, so they are read once, after the loop.
  read_gene_names(options.genes, inputs);
  read_annotations(options.samples, inputs);
  return inputs;
}
