#include "model/data_matrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <vector>

#include "model/model_state.h"

namespace {

// A view of a caller's memory reads it in place, column by column, and
// leaves it as it was.
TEST(DataMatrix, ReadsTheCallersMemoryInPlace) {
  const std::vector<double> memory = {1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  const DataMatrix Y(memory.data(), 2, 3);
  EXPECT_EQ(Y.data(), memory.data());
  EXPECT_EQ(Y(1, 0), 2.0);
  EXPECT_EQ(Y(0, 2), 5.0);
  const ModelState state = init_model_state(Y, 1, 7);
  EXPECT_EQ(state.Y.data(), memory.data());
  EXPECT_EQ(state.YY(0), 1.0 + 9.0 + 25.0);
  EXPECT_EQ(memory, (std::vector<double>{1.0, 2.0, 3.0, 4.0, 5.0, 6.0}));
}

// Copies and assignments share one matrix: an assignment points the view
// at the other's memory instead of copying values into its own, and a
// matrix handed over lives as long as a view of it does.
TEST(DataMatrix, CopiesShareTheMatrixTheyKeepAlive) {
  std::vector<double> mine = {7.0, 8.0};
  DataMatrix view(mine.data(), 1, 2);
  const double* given_data = nullptr;
  {
    Eigen::MatrixXd given(2, 1);
    given << 0.5, 0.25;
    given_data = given.data();
    const DataMatrix owner(std::move(given));
    EXPECT_EQ(owner.data(), given_data);
    view = owner;
  }
  EXPECT_EQ(view.data(), given_data);
  EXPECT_EQ(view.rows(), 2);
  EXPECT_EQ(view.cols(), 1);
  EXPECT_EQ(view(1, 0), 0.25);
  EXPECT_EQ(mine, (std::vector<double>{7.0, 8.0}));
  const ModelState first = init_model_state(view, 1, 1);
  const ModelState second = init_model_state(first.Y, 1, 2);
  EXPECT_EQ(second.Y.data(), given_data);
}

}  // namespace
