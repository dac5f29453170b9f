#pragma once

// The axes of the near-Gaussian columns of a rotated start, chosen by the
// variance of their scores. Independent-component analysis leaves any
// rotation within the span of its Gaussian columns (independent_rotation.h),
// so a dense factor, such as a batch effect, comes out spread over all of
// them, and the sparse prior would then cut each piece apart. The principal
// axes of that span under the scores' variance gather the dense factor into
// one column, the one of most variance, and leave the directions of noise
// beyond the data's rank as columns of little variance.
//
// With eigenvalues L of Y Y^T on the principal axes, the scores of column c
// of R have variance proportional to R_c^T diag(L) R_c.

#include <Eigen/Dense>
#include <vector>

// Replaces the columns of the orthogonal r x r matrix R marked in `gaussian`
// by the principal axes of their span, in the same positions, most variance
// first; R stays orthogonal and the other columns are left as they are.
void rotate_gaussian_columns(Eigen::MatrixXd& R,
                             const Eigen::VectorXd& eigenvalues,
                             const std::vector<bool>& gaussian);
