/*
 * Takes fitted values back to the data's units by choosing a power of two from the unit and
 * applying it with ldexp. Scalars and matrices share units_exponent, so they cannot disagree.
 */
#include "model/data_units.h"

#include <cmath>

namespace {

// The power of two that takes a quantity of the scaled data's fit to the
// data's units.
int units_exponent(QuantityUnit unit, int exponent) {
  // With exponent 3 the data were multiplied by 8, so a variance of 64 gets power -6 and becomes
  // 1.
  switch (unit) {
    case QuantityUnit::kNone:
      return 0;
    case QuantityUnit::kLoading:
      return -exponent;
    case QuantityUnit::kVariance:
      return -2 * exponent;
    case QuantityUnit::kInverseVariance:
      return 2 * exponent;
  }
  return 0;
}

template <typename Matrix>
Matrix scaled(const Matrix& values, QuantityUnit unit, int exponent) {
  const int power = units_exponent(unit, exponent);
  // Covers unitless quantities and unscaled fits, with a plain copy.
  if (power == 0) return values;
  return values.unaryExpr([power](double value) { return std::ldexp(value, power); });
}

}  // namespace

double in_data_units(double value, QuantityUnit unit, int exponent) {
  return std::ldexp(value, units_exponent(unit, exponent));
}

Eigen::MatrixXd in_data_units(const Eigen::MatrixXd& values, QuantityUnit unit, int exponent) {
  return scaled(values, unit, exponent);
}

Eigen::VectorXd in_data_units(const Eigen::VectorXd& values, QuantityUnit unit, int exponent) {
  return scaled(values, unit, exponent);
}
