// The same matrix as users hold it, through the executable: samples in
// lines without names; genes in lines as write.csv writes them; genes in
// lines as write.table writes them, compressed; and the plain file with name
// files. Every form gives the same fit, bit for bit, and the named tables
// carry the names.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/planted_matrix.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Writes one planted matrix to disk in several layouts, runs the program on each with the same
// settings, and compares the output files as text. The first run, on the plain file, supplies the
// reference for LAM, EX and the loadings. Later runs must match it exactly, and their tables must
// also show the gene and sample names built here. Small helpers split tables into fields and
// separate the name column from the numbers.
constexpr int kGenes = 60;
constexpr int kSamples = 30;

// Indexed as [line][field]. Fields stay text, so a number can be written out again without parsing
// or rounding.
std::vector<std::vector<std::string>> fields_of(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    rows.emplace_back();
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) rows.back().push_back(field);
  }
  return rows;
}

std::string gene(int i) { return "G" + std::to_string(i + 1); }
std::string sample(int j) { return "S" + std::to_string(j + 1); }

// The table's lines without their first field.
std::string without_names(const std::string& table) {
  // Each kept line starts at its first tab, tab included. A line without a tab would make substr
  // throw, so the input must have at least two columns.
  std::istringstream lines(table);
  std::string line;
  std::string rest;
  while (std::getline(lines, line)) rest += line.substr(line.find('\t')) + "\n";
  return rest;
}

// Each name is followed by a space, the last one too, so expected strings must end in a space as
// well.
std::string first_column(const std::string& table) {
  std::istringstream lines(table);
  std::string line;
  std::string names;
  while (std::getline(lines, line)) names += line.substr(0, line.find('\t')) + " ";
  return names;
}

TEST(TableLayouts, EveryFormGivesTheSameFitAndNames) {
  TempDir dir;
  const PlantedMatrix planted = make_planted_matrix(kGenes, kSamples, 2, 0.5, 20261221);
  const std::vector<std::vector<std::string>> values = fields_of(planted.text);
  write_file(dir.file("plain.tsv"), planted.text);

  // This header has an empty quoted corner field, 31 fields in all; the write.table header below
  // has only the 30 sample names, one field fewer than its rows.
  std::string csv = "\"\"";
  for (int j = 0; j < kSamples; ++j) csv += ",\"" + sample(j) + "\"";
  std::string write_table;
  for (int j = 0; j < kSamples; ++j) write_table += (j == 0 ? "" : "\t") + sample(j);
  csv += "\n";
  write_table += "\n";
  std::string gene_names;
  std::string sample_names;
  for (int i = 0; i < kGenes; ++i) {
    csv += "\"" + gene(i) + "\"";
    write_table += gene(i);
    for (int j = 0; j < kSamples; ++j) {
      // Transposes: the planted text has samples in lines, so gene G1 of sample S3 is
      // values[2][0].
      csv += "," + values[j][i];
      write_table += "\t" + values[j][i];
    }
    csv += "\n";
    write_table += "\n";
    gene_names += gene(i) + "\n";
  }
  for (int j = 0; j < kSamples; ++j) sample_names += sample(j) + "\n";
  write_file(dir.file("table.csv"), csv);
  write_file(dir.file("genes.txt"), gene_names);
  write_file(dir.file("samples.txt"), sample_names);
  gzFile gz = gzopen(dir.file("table.tsv.gz").c_str(), "wb");
  ASSERT_NE(gz, nullptr);
  gzwrite(gz, write_table.data(), static_cast<unsigned>(write_table.size()));
  // Closing flushes the remaining compressed data, so it must succeed before the program reads the
  // file.
  ASSERT_EQ(gzclose(gz), Z_OK);

  const std::vector<std::string> named = {"--genes-in-lines", "--header", "--row-names"};
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool names;
  } cases[] = {
      {"plain", {"--y", dir.file("plain.tsv")}, false},
      {"write.csv", {"--y", dir.file("table.csv"), "--sep", "comma"}, true},
      {"write.table, gzip", {"--y", dir.file("table.tsv.gz")}, true},
      {"name files",
       {"--y",
        dir.file("plain.tsv"),
        "--gene-names",
        dir.file("genes.txt"),
        "--sample-names",
        dir.file("samples.txt")},
       true},
  };
  // Starts with the heading of the name column, since first_column also returns the header line's
  // field.
  std::string gene_column = "gene ";
  for (int i = 0; i < kGenes; ++i) gene_column += gene(i) + " ";
  std::string sample_column = "sample ";
  for (int j = 0; j < kSamples; ++j) sample_column += sample(j) + " ";
  std::string LAM;
  std::string EX;
  std::string loadings;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array names the directory, out-0 to out-3, because the case names
    // contain spaces and commas.
    const std::string out = dir.file(std::string("out-") + std::to_string(&c - cases));
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    std::vector<std::string> args = c.args;
    // The name-files case also expects names but reads the plain layout, so it must not get the
    // flags for genes in lines.
    if (c.names && c.args[1] != dir.file("plain.tsv")) {
      args.insert(args.end(), named.begin(), named.end());
    }
    args.insert(args.end(), {"--out", out, "--nf", "4", "--seed", "5"});
    const ProgramRun run = run_sparsefactor(args, {"OMP_NUM_THREADS=1"});
    ASSERT_EQ(run.exit_status, 0) << run.err;
    // The plain case must stay first: it becomes the reference and skips the name checks below.
    if (LAM.empty()) {
      LAM = read_file(out + "/LAM");
      EX = read_file(out + "/EX");
      loadings = read_file(out + "/loadings.tsv");
      continue;
    }
    EXPECT_EQ(read_file(out + "/LAM"), LAM);
    EXPECT_EQ(read_file(out + "/EX"), EX);
    const std::string named_loadings = read_file(out + "/loadings.tsv");
    // Only the numbers are compared here, because the reference run was given no names.
    EXPECT_EQ(without_names(named_loadings), without_names(loadings));
    EXPECT_EQ(first_column(named_loadings), gene_column);
    EXPECT_EQ(first_column(read_file(out + "/scores.tsv")), sample_column);
  }
}

}  // namespace
