#pragma once

// The starting loadings from the data: the leading principal axes of the
// genes, rotated towards independent, sparse columns, in place of random
// draws. The fit's likelihood does not change when its factors are rotated
// among themselves; only the sparse prior chooses the rotation, and it
// turns the factors by a small angle per iteration that shrinks as the
// samples grow (about 36/N degrees). From random loadings the updates find
// the modules' space early, then either split a module over several
// factors that compete for its genes (a loading that reaches zero stays
// zero) or, at tens of thousands of samples, never turn the dense mixtures
// they hold into modules. Started on the rotated axes, each factor holds one
// module from the first iteration.
//
// Factor k's loadings are column k of axes * R (principal_components.h,
// independent_rotation.h), scaled so that its scores have unit variance
// over the samples, as the prior's loadings assume: with eigenvalues L of
// Y Y^T, by sqrt(sum_m R(m,k)^2 L(m) / N). Each column's sign makes its
// third moment over the genes positive (a module's strongest loadings are
// then positive), and the columns are ordered by that scale, the largest
// first. The columns that stay near Gaussian after the rotation (a dense
// factor, and directions of noise) are turned once more, by the variance of
// their scores (gaussian_rotation.h), and start in the dense state, Z =
// (0, 1); the sparse prior would cut a dense factor into pieces from the
// first iteration, and pieces are a fixed point of the fit. Only LAM and Z
// change; the rest of the state keeps its starting values.
//
// A matrix of fewer samples or genes than factors, or with a rank lost to
// centring, holds fewer components than K: the remaining columns are zero,
// and pruning removes those factors in the first iteration.

#include <cstdint>

#include "model/model_state.h"

// Eigenvalues below this fraction of the largest are taken as the rounding
// of a rank the data does not have (centred data have one such); their axes
// carry no data, only noise of the arithmetic.
constexpr double kRankTolerance = 1e-12;

// Replaces state.LAM. Reads Y, N_AS_DOUBLE (every sample of the fit) and K;
// with the samples split over processes every process must call it, and
// every process gets the same loadings. The random numbers come from GSL's
// MT19937 seeded with `seed`. The OpenMP team follows the free cores, as in
// the fit, unless `team_follows_free_cores` is false (a caller that fixed
// the thread count).
void start_from_rotated_components(ModelState& state,
                                   std::uint64_t seed,
                                   bool team_follows_free_cores = true);
