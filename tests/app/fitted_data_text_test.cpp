/*
 * Pins the wording that tells a user what was fitted, from the bare sentence up to the run summary
 * that carries it. The sentence and its digit grouping are checked as whole strings from tables of
 * cases. The summary is checked by fragments, on one record changed step by step, so the order of
 * those steps matters.
 */
#include "app/fitted_data_text.h"

#include <gtest/gtest.h>

#include <string>

#include "app/run_summary.h"

namespace {

TEST(FittedDataText, NamesTheCountsAndTheFirstNames) {
  const struct {
    const char* name;
    int N;
    int P;
    // Gene names come first in the initialiser and sample names second, the reverse of the printed
    // order: {{"g"}, {"s"}} gives samples "s"; genes "g".
    TableNames names;
    // At most two names are quoted per group, and a third turns into "...". A group without names
    // loses its label too, and with both empty the parentheses go.
    const char* text;
  } cases[] = {
      {"no names", 5, 3, {}, "fitted 5 samples by 3 genes"},
      {"one of each",
       1,
       1,
       {{"g"}, {"s"}},
       "fitted 1 sample by 1 gene (samples \"s\"; genes \"g\")"},
      {"many",
       128,
       12625,
       {{"1000_at", "1001_at", "1002_f_at"}, {"01005", "01010", "03002"}},
       "fitted 128 samples by 12,625 genes (samples \"01005\", \"01010\", ...; genes \"1000_at\", "
       "\"1001_at\", ...)"},
      {"two samples named",
       2,
       1234567,
       {{}, {"a", "b"}},
       "fitted 2 samples by 1,234,567 genes "
       "(samples \"a\", \"b\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fitted_data_text(c.N, c.P, c.names), c.text);
  }
}

TEST(FittedDataText, GroupsThousands) {
  const struct {
    // The minus sign takes no part in the grouping, so -1234567 starts with "-1,".
    long long count;
    const char* text;
  } cases[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {12625, "12,625"}, {-1234567, "-1,234,567"}};
  for (const auto& c : cases) EXPECT_EQ(grouped_count(c.count), c.text);
}

// The summary says what was fitted after how the fit ended, and a fit that
// kept nothing says what to check; an interrupted one had no time to prune.
TEST(FittedDataText, SummaryShowsTheShapeAndExplainsAnEmptyFit) {
  RunSummary s;
  s.end = RunEnd::kConverged;
  s.K_start = 50;
  s.K = 0;
  s.N = 5;
  s.fitted_data = "fitted 5 samples by 3 genes";
  const std::string text = format_run_summary(s);
  // One search across the line breaks also fixes that these lines follow each other directly.
  EXPECT_NE(text.find("marker \"final\"\nsparsefactor: fitted 5 samples by 3 genes\n"
                      "sparsefactor: 0 of 50 factors kept\n"
                      "sparsefactor: no factor was kept: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("samples enough for the genes (5 samples here)"), std::string::npos);
  EXPECT_NE(text.find("structure beyond noise"), std::string::npos);
  EXPECT_NE(text.find("scale"), std::string::npos);
  // K is still 0 here, so only the interruption can remove the explanation.
  s.end = RunEnd::kInterrupted;
  EXPECT_EQ(format_run_summary(s).find("no factor was kept"), std::string::npos);
  // Converged again, so that K = 3 alone accounts for its absence.
  s.end = RunEnd::kConverged;
  s.K = 3;
  EXPECT_EQ(format_run_summary(s).find("no factor was kept"), std::string::npos);
}

}  // namespace
