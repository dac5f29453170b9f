/*
 * Checks the whole text that plot_summary gives for one small hand-made result. The loadings
 * layout is built from the same LAM that the summary reads, since the totals below the table come
 * from both.
 */
#include "plot/plot_summary.h"

#include <gtest/gtest.h>

#include <cmath>

#include "plot_fixtures.h"

namespace {

TEST(PlotSummary, TableListsFactorsThenTotals) {
  PlotInputs inputs;
  // Variables 0 and 4 are zero in both rows, hence 2 left out. The NaN in factor 1 counts neither
  // as nonzero nor as zero: that row shows 2 nonzeros, and its variable stays in.
  inputs.LAM = result_matrix(2,
                             5,
                             {0,
                              0.5,
                              std::nan(""),
                              -1,
                              0,  //
                              0,
                              0,
                              0,
                              0.125,
                              0});
  // Rows are Z0 and Z1, columns are factors, so the table shows this matrix transposed.
  inputs.Z = result_matrix(2,
                           2,
                           {0.25,
                            1e-05,  //
                            0.75,
                            0.99999});
  EXPECT_EQ(plot_summary(inputs, make_loadings_layout(inputs.LAM)),
            "factor\tnonzero\tZ0\tZ1\n"
            "1\t2\t0.25\t0.75\n"
            "2\t1\t1e-05\t0.99999\n"
            "variables\t5\n"
            "left out (all loadings zero)\t2\n"
            "NaN loadings\t1\n"
            "variables per pixel column\t1\n"
            "colour scale (|LAM| at full red or blue)\t1\n");
}

}  // namespace
