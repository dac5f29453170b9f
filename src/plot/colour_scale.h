#pragma once

// The magnitude at which a heat map's colours reach full strength: the
// kScalePercentile-th percentile of the magnitudes given (nearest rank: the
// ceil(n p / 100)-th smallest of n), so that one outlier does not wash out
// everything else; 1 when there are none. The loadings and the scores each
// have their own scale, from their finite non-zero magnitudes.

#include <vector>

constexpr int kScalePercentile = 99;

double colour_scale(std::vector<double> magnitudes);
