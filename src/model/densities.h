#pragma once

// Log densities that score loadings and shrinkage variables in the indicator
// update. Both are evaluated in a fixed operand order, since the indicator
// probabilities saturate to exact 0 and 1 and the loading update branches on
// those exact values.
//
// The indicator update scores every loading with both densities, and the
// logarithms dominate its cost: log THETA, log DELTA and log PHI each appear
// in two of the four terms, and log Gamma(0.5) in every gamma term. The
// `_with_logs` forms take those values from the caller and give results
// bit for bit equal to log_norm and log_gamma, which are written in terms of
// them.

#include <cmath>
#include <limits>

// log of the normal density's constant, -log(2 pi) / 2.
constexpr double kNegHalfLogTwoPi = -0.9189385332046727;

// Log density of a normal with mean mu and variance v at x. A variance that
// is zero or not a number scores +inf: a loading whose local variance has
// collapsed to zero then assigns its factor wholly to the local component.
double log_norm(double x, double mu, double v);

// Log density of a gamma with shape a and rate b (mean a / b) at x.
// log Gamma(a) is taken in extended precision and rounded, which gives the
// correctly rounded value at a = 0.5.
double log_gamma(double x, double a, double b);

// log Gamma(a) exactly as log_gamma uses it.
double log_gamma_function(double a);

// log_norm(x, mu, v) given log_v = std::log(v); log_v is not read when v is
// zero or not a number.
inline double log_norm_with_logs(double x, double mu, double v, double log_v) {
  // Unordered-or-equal: a NaN variance takes the zero branch too.
  if (!(v < 0.0 || v > 0.0)) {
    return std::numeric_limits<double>::infinity();
  }
  const double d = x - mu;
  return ((-0.5 * (d * d)) / v + kNegHalfLogTwoPi) + (-0.5 * log_v);
}

// log_gamma(x, a, b) given log_x = std::log(x), log_b = std::log(b) and
// g = log_gamma_function(a).
inline double log_gamma_with_logs(
    double x, double a, double b, double log_x, double log_b, double g) {
  return ((a * log_b - b * x) - g) + (a - 1.0) * log_x;
}
