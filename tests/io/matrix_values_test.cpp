#include "io/matrix_values.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/run_error.h"

namespace {

// Up to largest_fittable_value the sum of the squares of every value is
// finite; a matrix from a host with a larger value is refused, naming it.
TEST(CheckMatrixValues, RefusesAValueWhoseSquaresOverflow) {
  const double limit = largest_fittable_value(3, 2);
  EXPECT_TRUE(std::isfinite(6 * limit * limit));
  EXPECT_FALSE(std::isfinite(6 * (2 * limit) * (2 * limit)));

  Eigen::MatrixXd Y(3, 2);
  Y << 1, 2,  //
      3, 4,   //
      5, -1e160;
  TableNames names;
  names.genes = {"a", "b", "c"};
  try {
    check_matrix_values(Y, names);
    ADD_FAILURE() << "accepted";
  } catch (const RunError& error) {
    EXPECT_EQ(std::string(error.what())
                  .rfind("gene \"c\", sample 2: the largest value, -1e+160, is too large for the "
                         "fit: with 6 values the sum of their squares overflows beyond ",
                         0),
              0u)
        << error.what();
  }
  Y(2, 1) = limit;
  EXPECT_NO_THROW(check_matrix_values(Y, names));
}

// Names from a host reach the result tables as they are: one that would
// break their lines is refused, as the reader refuses it.
TEST(CheckMatrixValues, RefusesNamesThatBreakTheResultTables) {
  const Eigen::MatrixXd Y = Eigen::MatrixXd::Ones(2, 2);
  const struct {
    std::vector<std::string> genes;
    std::vector<std::string> samples;
    std::string message;
  } cases[] = {
      {{"a", "b\tc"}, {}, "gene 2: the name \"b\\tc\" holds a tab"},
      {{}, {"s1", "s\n2"}, "sample 2: the name \"s\\x0a2\" holds a newline"},
      {{"a\r", "b"}, {"x", "y"}, "gene 1: the name \"a\\r\" holds a carriage return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TableNames names{c.genes, c.samples};
    try {
      check_matrix_values(Y, names);
      ADD_FAILURE() << "accepted";
    } catch (const RunError& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
    }
  }
}

}  // namespace
