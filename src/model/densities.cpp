#include "model/densities.h"

#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

double log_norm(double x, double mu, double v) {
  // std::log(v) of a zero or NaN variance is computed but never read.
  return log_norm_with_logs(x, mu, v, std::log(v));
}

double log_gamma_function(double a) {
  return static_cast<double>(boost::math::lgamma(static_cast<long double>(a)));
}

double log_gamma(double x, double a, double b) {
  return log_gamma_with_logs(x, a, b, std::log(x), std::log(b), log_gamma_function(a));
}
