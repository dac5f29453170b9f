// End-to-end runs of the sparsefactor-report executable on a hand-written
// result directory whose scores are the associations fixture of
// tests/data, which the packages' tests read too; and the page loaded in a
// real browser.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "read_png.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Joined as kData + "/name", so the path is expected without a trailing slash. A std::string lets
// + build those paths and the expected messages.
const std::string kData = SPARSEFACTOR_TEST_DATA;

ProgramRun run_report(const std::vector<std::string>& args) {
  return run_program(SPARSEFACTOR_REPORT_EXE, args);
}

// Two factors on three genes and the six samples of the fixture; factor 2
// has the larger share, so it comes first. factors.tsv carries a column the
// report does not know, which it shows as it stands.
void write_fixture_result(const TempDir& dir) {
  // LAM holds one line per factor and one column per gene, while loadings.tsv below is the same
  // matrix turned round with names: g2 is 0.5 on factor 1 and -0.75 on factor 2 in both. Change a
  // loading in both places, and the nonzero counts and top_genes in factors.tsv with it.
  write_file(dir.file("LAM"),
             "    1   0.5     0\n"
             "    0 -0.75  0.25\n");
  // One column per factor. The first line matches the Z0 column of factors.tsv, 0.75 for factor 1
  // and 0.25 for factor 2.
  write_file(dir.file("Z"), "0.75 0.25\n0.25 0.75\n");
  write_file(dir.file("EX"), "1 2\n2 5\n3 1\n4 6\n5 3\n6 4\n");
  write_file(dir.file("itr"), "400\n");
  write_file(dir.file("final"), "done\n");
  // The two tabs in a row leave the matches field empty, and the last line has no newline, so
  // reading this table has to cope with both.
  write_file(dir.file("factors.tsv"),
             "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches\ttop_genes\tfound_in\n"
             "1\t2\t0.75\tFALSE\t0.125\t\t+g1,+g2\t1\n"
             "2\t2\t0.25\tFALSE\t0.25\t\t-g2,+g3\t0.5");
  write_file(dir.file("loadings.tsv"), "gene\t1\t2\ng1\t1\t0\ng2\t0.5\t-0.75\ng3\t0\t0.25");
  write_file(dir.file("scores.tsv"), read_file(kData + "/association-scores.tsv"));
}

// Splits on tabs and keeps empty fields, so a column index stays valid when a cell before it is
// blank: "a\t\tb" gives "a", "" and "b". A final newline adds no extra line, but a blank line in
// the middle gives a line of one empty field.
std::vector<std::vector<std::string>> tsv_lines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // The loop has no condition of its own because the last field ends at no tab. It must be
    // pushed first, and only then does npos end the loop; substr cuts the oversized count at the
    // end of the line.
    for (std::size_t tab = line.find('\t');; tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    lines.push_back(fields);
  }
  return lines;
}

// The chance that a standard normal lies at least z from 0 on either side. It holds for z of 0 or
// more, since a negative z would give a value above 1, so pass the distance without its sign.
double two_sided_normal(double z) { return std::erfc(z / std::sqrt(2.0)); }

TEST(ReportMain, TablesOfTheFixture) {
  TempDir dir;
  write_fixture_result(dir);
  // Comma-separated, unlike the result's own tables, and without a line for g3, so one run covers
  // both a gene with a symbol and one that falls back to its own name.
  write_file(dir.file("genes.csv"), "id,symbol\ng1,TP53\ng2,MYC\n");
  const ProgramRun run = run_report({dir.path(),
                                     "--samples",
                                     kData + "/association-samples.tsv",
                                     "--genes",
                                     dir.file("genes.csv")});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "report\t" + dir.file("report.html") + "\nfactors\t" +
                dir.file("factors-by-share.tsv") + "\nassociations\t" +
                dir.file("associations.tsv") + "\n");

  const auto factors = tsv_lines(read_file(dir.file("factors-by-share.tsv")));
  ASSERT_EQ(factors.size(), 3u);
  EXPECT_EQ(factors[0],
            (std::vector<std::string>{"rank",
                                      "factor",
                                      "share",
                                      "cumulative_share",
                                      "nonzero",
                                      "kind",
                                      "Z0",
                                      "found_in",
                                      "best_annotation",
                                      "best_effect",
                                      "best_p_adjusted",
                                      "top_genes"}));
  // Largest share first; genes by their shown names, g3 without one by its own.
  EXPECT_EQ(factors[1][1], "2");
  // The running sum in the new order: 0.25 for factor 2, then 0.25 + 0.125 = 0.375 for factor 1.
  // Binary fractions keep the printed text exact.
  EXPECT_EQ(factors[1][3], "0.25");
  EXPECT_EQ(factors[1][5], "dense");
  EXPECT_EQ(factors[1][7], "0.5");
  EXPECT_EQ(factors[1][11], "-MYC,+g3");
  EXPECT_EQ(factors[2][1], "1");
  EXPECT_EQ(factors[2][3], "0.375");
  EXPECT_EQ(factors[2][11], "+TP53,+MYC");
  // Factor 1 separates A from B perfectly: its best test.
  EXPECT_EQ(factors[2][8], "kind: A");
  EXPECT_EQ(factors[2][9], "-1");

  // The effects and p values by hand: see model/factor_associations_test.cpp.
  const auto rows = tsv_lines(read_file(dir.file("associations.tsv")));
  // The header and six tests: two groups of kind and one dose correlation, each on two factors.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0][0], "annotation");
  // Three samples against three: the rank-sum count U is 0 or 9 when the groups separate fully,
  // 4.5 from its mean. Less the continuity correction of 0.5 that leaves 4, over a variance of 3 *
  // 3 * 7 / 12 = 5.25. For the effects of 5/9 in size U is 2 or 7, which leaves 2.5 - 0.5 = 2.
  const double perfect = two_sided_normal(4.0 / std::sqrt(5.25));
  const double pi = std::acos(-1.0);
  // Student's t with 3 degrees of freedom, in closed form, for a correlation of 0.8 on five
  // samples. t / sqrt(3) = 0.8 / sqrt(1 - 0.64) = 4/3, and (4/3) / (1 + 16/9) = 12/25.
  const double dose_p = 2.0 * (0.5 - (std::atan(4.0 / 3.0) + 12.0 / 25.0) / pi);
  // Groups A and B mirror each other, so their effects differ only in sign and their p values tie.
  // On factor 1 only the A row is expected to be marked best.
  const struct {
    std::vector<std::string> fields;  // annotation to in_group, and best
    double effect;
    double p;
  } expected[] = {
      {{"kind", "A", "groups", "1", "6", "3", "TRUE"}, -1.0, perfect},
      {{"kind", "A", "groups", "2", "6", "3", "FALSE"},
       -5.0 / 9.0,
       two_sided_normal(2.0 / std::sqrt(5.25))},
      {{"kind", "B", "groups", "1", "6", "3", "FALSE"}, 1.0, perfect},
      {{"kind", "B", "groups", "2", "6", "3", "FALSE"},
       5.0 / 9.0,
       two_sided_normal(2.0 / std::sqrt(5.25))},
      {{"dose", "", "rank correlation", "1", "5", "0", "TRUE"}, 0.8, dose_p},
  };
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::string>& row = rows[n + 1];
    ASSERT_EQ(row.size(), 10u);
    // The first six expected fields line up with the first six columns. The seventh is the best
    // mark, which the file keeps in its last column, 9, after effect, p_value and p_adjusted.
    EXPECT_EQ(std::vector<std::string>(row.begin(), row.begin() + 6),
              std::vector<std::string>(expected[n].fields.begin(), expected[n].fields.begin() + 6));
    EXPECT_EQ(row[9], expected[n].fields[6]);
    // The effect has passed through text, so this tolerance also requires the file to carry about
    // 15 digits of a value such as -5/9.
    EXPECT_NEAR(std::stod(row[6]), expected[n].effect, 1e-15);
    EXPECT_NEAR(std::stod(row[7]), expected[n].p, 1e-12);
  }

  const std::string page = read_file(dir.file("report.html"));
  // Compares two positions: the first plain-http address in the page must be a W3C one, such as
  // the SVG namespace, or there must be none at all.
  EXPECT_EQ(page.find("http://"), page.find("http://www.w3.org/"));
  EXPECT_EQ(page.find("https://"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"factors\">"), std::string::npos);
  EXPECT_NE(page.find("<table id=\"associations\">"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);
}

TEST(ReportMain, NeverWritesThroughALink) {
  TempDir dir;
  write_fixture_result(dir);
  write_file(dir.file("precious"), "precious data\n");
  // A link at each name the report writes, one dangling, and one at a
  // temporary's name.
  ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("report.html").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("associations.tsv").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("precious").c_str(), dir.file("factors-by-share.tsv.tmp").c_str()),
            0);
  const ProgramRun run = run_report({dir.path()});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(read_file(dir.file("precious")), "precious data\n");
  // Writing through the dangling link would have created its target.
  EXPECT_FALSE(file_exists(dir.file("elsewhere")));
  for (const char* name : {"report.html", "associations.tsv", "factors-by-share.tsv"}) {
    SCOPED_TRACE(name);
    struct stat info;
    // lstat looks at the name itself. stat would follow a link left in place to its regular
    // target, and the check would pass wrongly.
    ASSERT_EQ(::lstat(dir.file(name).c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
  }
  EXPECT_FALSE(file_exists(dir.file("factors-by-share.tsv.tmp")));
  // Without --samples there is nothing to associate, and the page says so.
  EXPECT_EQ(
      read_file(dir.file("associations.tsv")),
      "annotation\tgroup\ttest\tfactor\tsamples\tin_group\teffect\tp_value\tp_adjusted\tbest\n");
  EXPECT_NE(read_file(dir.file("report.html")).find("No annotations"), std::string::npos);
}

TEST(ReportMain, ErrorsAreOneLineAndStatusOne) {
  TempDir dir;
  write_fixture_result(dir);
  write_file(dir.file("other.tsv"), "sample\tkind\nx1\tA\nx2\tB\n");
  // Nothing ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A second complete result that loses only its factors.tsv, so the missing table is the one
  // thing that can be reported.
  TempDir old;
  write_fixture_result(old);
  ::unlink(old.file("factors.tsv").c_str());
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{dir.path(), "--samples", dir.file("other.tsv")},
       "--samples " + dir.file("other.tsv") +
           ": no name in its first column is a sample of scores.tsv (such as \"s1\"); the table "
           "has \"x1\""},
      {{dir.path(), "--samples", dir.file("fifo")},
       "--samples " + dir.file("fifo") + ": not a regular file: Illegal seek"},
      {{dir.path(), "--genes", kData + "/association-samples.tsv"},
       "--genes " + kData +
           "/association-samples.tsv: no name in its first column is a gene of loadings.tsv (such "
           "as \"g1\")"},
      {{old.path()},
       "factor table " + old.file("factors.tsv") + ": cannot open: No such file or directory"},
      {{dir.path(), "--samples"},
       "--samples needs a file (usage: sparsefactor-report RESULT_DIR [--samples TABLE] "
       "[--genes TABLE] [--out FILE.html])"},
      {{dir.path(), "--out", dir.file("nowhere/report.html")},
       dir.file("nowhere/report.html") + ": cannot write here: the directory " +
           dir.file("nowhere") + " cannot be opened: No such file or directory"},
  };
  // The cases share one directory, so a report.html left behind by one would fail the later ones
  // too; the trace tells which came first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const ProgramRun run = run_report(c.args);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.err, "sparsefactor-report: " + c.message + "\n");
    EXPECT_FALSE(file_exists(dir.file("report.html")));
  }
}

// The browser a reader opens the page in: Debian's chromium, headless.
std::string find_chromium() {
  const char* path = std::getenv("PATH");
  // An unset PATH becomes an empty list, as a std::string must not be built from a null pointer.
  // The loop then never runs and the result is "".
  std::istringstream folders(path == nullptr ? "" : path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

ProgramRun run_chromium(const std::string& chromium,
                        const TempDir& profile,
                        const std::vector<std::string>& args) {
  // The profile directory keeps the run apart from the user's own browser data. The caller owns
  // it, so it must outlive the run.
  std::vector<std::string> all = {"--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.path()};
  // Its sandbox refuses to start as root.
  if (::geteuid() == 0) all.push_back("--no-sandbox");
  all.insert(all.end(), args.begin(), args.end());
  return run_program(chromium, all);
}

TEST(ReportBrowser, PageRendersWithBothTables) {
  const std::string chromium = find_chromium();
  // Skips rather than fails, and leaves the test before anything is run.
  if (chromium.empty()) GTEST_SKIP() << "chromium is not installed: scripts/setup.sh installs it";
  TempDir dir;
  write_fixture_result(dir);
  const ProgramRun report =
      run_report({dir.path(), "--samples", kData + "/association-samples.tsv"});
  ASSERT_EQ(report.exit_status, 0) << report.err;
  const std::string url = "file://" + dir.file("report.html");

  // One profile serves both browser runs, while the screenshot goes to a directory of its own.
  TempDir profile;
  const ProgramRun dom = run_chromium(chromium, profile, {"--dump-dom", url});
  ASSERT_EQ(dom.exit_status, 0) << dom.err;
  // The DOM as parsed: both tables with their rows, and the pictures.
  EXPECT_NE(dom.out.find("<table id=\"factors\">"), std::string::npos);
  EXPECT_NE(dom.out.find("<table id=\"associations\">"), std::string::npos);
  EXPECT_NE(dom.out.find("kind: A"), std::string::npos);
  // No gene table was given here, so the genes keep their own names.
  EXPECT_NE(dom.out.find("+g1,+g2"), std::string::npos);
  EXPECT_NE(dom.out.find("<svg"), std::string::npos);

  TempDir shots;
  const ProgramRun shot =
      run_chromium(chromium,
                   profile,
                   {"--screenshot=" + shots.file("page.png"), "--window-size=1000,1400", url});
  ASSERT_EQ(shot.exit_status, 0) << shot.err;
  // Not blank: the tables' text and the pictures' colours, red and blue
  // cells of the maps among them.
  const PngFile png = read_png(shots.file("page.png"));
  ASSERT_TRUE(png.ok);
  // The width follows from --window-size.
  EXPECT_EQ(png.width, 1000);
  int inked = 0;
  int red = 0;
  int blue = 0;
  for (const Rgb& pixel : png.pixels) {
    inked += pixel != kWhite ? 1 : 0;
    red += pixel.r > 150 && pixel.g < 100 && pixel.b < 100 ? 1 : 0;
    // Green has no limit here because the full blue of the plot tests, {33, 102, 172}, has a green
    // of 102 and would fail the bound of 100 used for red. White and pale tints are kept out by
    // the low bound on red.
    blue += pixel.b > 150 && pixel.r < 100 ? 1 : 0;
  }
  // At least one pixel in fifty must differ from white: for a shot of 1000 by 1400 that is more
  // than 28000.
  EXPECT_GT(inked, static_cast<int>(png.pixels.size() / 50));
  EXPECT_GT(red, 100);
  EXPECT_GT(blue, 100);
}

}  // namespace
