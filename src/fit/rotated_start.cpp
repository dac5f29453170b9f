/*
 * Turns the data's leading principal axes into starting loadings. Axes above the rank tolerance
 * are rotated, then scaled, signed and sorted on their way into LAM, and near-Gaussian columns
 * also set Z. One generator feeds the component search first and the rotation second, so
 * reordering the draws changes the start a seed gives.
 */
#include "fit/rotated_start.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "fit/gaussian_rotation.h"
#include "fit/independent_rotation.h"
#include "fit/principal_components.h"
#include "fit/team_sizer.h"
#include "model/seeded_generator.h"

void start_from_rotated_components(ModelState& state,
                                   std::uint64_t seed,
                                   bool team_follows_free_cores) {
  TeamSizer team(team_follows_free_cores);
  const SeededGenerator rng = make_seeded_generator(seed);
  const double N = state.N_AS_DOUBLE;
  const int count =
      static_cast<int>(std::min({static_cast<double>(state.K), static_cast<double>(state.P), N}));
  const PrincipalComponents components =
      principal_components(state.Y, state.SAMPLE_WEIGHT, count, rng.get());
  int rank = 0;
  // Eigenvalues descend, so the first at or below the threshold ends the count; a largest
  // eigenvalue of 0 gives rank 0, since 0 > 0 is false.
  while (rank < count &&
         components.eigenvalues(rank) > components.eigenvalues(0) * kRankTolerance) {
    ++rank;
  }

  team.refresh();
  const Eigen::MatrixXd axes = components.axes.leftCols(rank);
  IndependentRotation rotation = independent_rotation(axes, rng.get());
  const Eigen::VectorXd eigenvalues = components.eigenvalues.head(rank);
  std::vector<bool> gaussian(static_cast<std::size_t>(rank));
  for (int k = 0; k < rank; ++k) {
    gaussian[static_cast<std::size_t>(k)] = rotation.kurtosis(k) < kGaussianKurtosis;
  }
  // Has to come before `rotated` is formed, which reads the turned columns through R.
  rotate_gaussian_columns(rotation.R, eigenvalues, gaussian);
  const Eigen::MatrixXd& R = rotation.R;
  const Eigen::MatrixXd rotated = axes * R;

  Eigen::VectorXd scale(rank);
  Eigen::VectorXd sign(rank);
  for (int k = 0; k < rank; ++k) {
    // With R's column (0.6, 0.8), eigenvalues (400, 100) and N = 13, this is sqrt((144 + 64) / 13)
    // = 4.
    scale(k) = std::sqrt(R.col(k).array().square().matrix().dot(eigenvalues) / N);
    sign(k) = rotated.col(k).array().cube().sum() < 0.0 ? -1.0 : 1.0;
  }
  std::vector<int> order(static_cast<std::size_t>(rank));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scale(a) > scale(b); });

  state.LAM.setZero();
  for (int k = 0; k < rank; ++k) {
    const int c = order[static_cast<std::size_t>(k)];
    state.LAM.col(k) = rotated.col(c) * (scale(c) * sign(c));
    // The flags are numbered as before the sort, so they take c while Z takes k.
    if (gaussian[static_cast<std::size_t>(c)]) {
      state.Z(0, k) = 0.0;
      state.Z(1, k) = 1.0;
    }
  }
}
