#pragma once

// Log densities that score loadings and shrinkage variables in the indicator
// update. Both are evaluated in a fixed operand order, since the indicator
// probabilities saturate to exact 0 and 1 and the loading update branches on
// those exact values.

// Log density of a normal with mean mu and variance v at x. A variance that
// is zero or not a number scores +inf: a loading whose local variance has
// collapsed to zero then assigns its factor wholly to the local component.
double log_norm(double x, double mu, double v);

// Log density of a gamma with shape a and rate b (mean a / b) at x.
// log Gamma(a) is taken in extended precision and rounded, which gives the
// correctly rounded value at a = 0.5.
double log_gamma(double x, double a, double b);
