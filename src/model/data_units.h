#pragma once

// The units of the result quantities. The fit runs on the data times c = 2^k
// (ModelState::data_scale_exponent), so its quantities are those of the
// scaled data; each is given back in the data's units by the power of c its
// definition implies:
//
//   Y = LAM EX + noise of variance PSI, with EX of unit variance: LAM has
//   the units of Y (divided by c) and PSI their square (divided by c^2).
//   The sparse prior has LAM(i,k) ~ N(0, THETA(i,k)), THETA(i,k) ~
//   Gamma(1/2, rate DELTA(i,k)), DELTA(i,k) ~ Gamma(1/2, rate PHI(k)), and
//   the dense one LAM(i,k) ~ N(0, PHI(k)): THETA and PHI are variances of a
//   loading (divided by c^2), DELTA a rate of THETA, so its inverse
//   (multiplied by c^2). TAU(k) = 1 / (ETA + PHI(k)) adds ETA to PHI, so ETA
//   is a loading variance (divided by c^2) and TAU its inverse (multiplied
//   by c^2); ETA = (K/2 - 1/2) / (sum of TAU + GAMMA) adds GAMMA to TAU, so
//   GAMMA is an inverse loading variance too (multiplied by c^2).
//   EX, EXX, Z and LOGV have no units and stay.
//
// The fixed constants of the updates (GAMMA = 1 / (1 + ETA) among them)
// are what make the fit depend on the units at all; the conversion says what
// the fitted quantities are in the data's units, which a fit of the data as
// given would not have found.
//
// Every conversion multiplies by a power of two (std::ldexp), so it is exact
// unless the value leaves the double range, and k = 0 gives the values back
// bit for bit.

#include <Eigen/Dense>

enum class QuantityUnit {
  kNone,            // EX, EXX, Z, LOGV
  kLoading,         // LAM
  kVariance,        // PSI, THETA, PHI, ETA
  kInverseVariance  // DELTA, TAU, GAMMA
};

// `value` of the fit of the data times 2^exponent, in the data's units.
double in_data_units(double value, QuantityUnit unit, int exponent);
Eigen::MatrixXd in_data_units(const Eigen::MatrixXd& values, QuantityUnit unit, int exponent);
Eigen::VectorXd in_data_units(const Eigen::VectorXd& values, QuantityUnit unit, int exponent);
