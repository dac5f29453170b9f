#include "model/densities.h"

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <limits>

namespace {

constexpr double kNegHalfLogTwoPi = -0.9189385332046727;

}  // namespace

double log_norm(double x, double mu, double v) {
  // Unordered-or-equal: a NaN variance takes the zero branch too.
  if (!(v < 0.0 || v > 0.0)) {
    return std::numeric_limits<double>::infinity();
  }
  const double d = x - mu;
  return ((-0.5 * (d * d)) / v + kNegHalfLogTwoPi) + (-0.5 * std::log(v));
}

double log_gamma(double x, double a, double b) {
  const double g = static_cast<double>(boost::math::lgamma(static_cast<long double>(a)));
  return ((a * std::log(b) - b * x) - g) + (a - 1.0) * std::log(x);
}
