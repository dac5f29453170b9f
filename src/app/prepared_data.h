#pragma once

// The data as the fit takes them, from the matrix as read: centred where
// asked, then multiplied by a power of two that brings their typical size
// into the range where the fit is known to find the data's modules, with
// the two warnings on data that the model describes badly as given.
//
// The priors of the loadings have fixed hyperparameters, so the fit is not
// free of the data's units (bench/planted_scales.py, docs/fit-range.md):
// planted modules are found from a root mean square of the values of about
// 0.03 to 1e16, below about 0.02 or above 1e20 no factor is kept, and the
// loadings come out in proportion to the values (within 5 %) from 0.25 to
// 1e4, but 13 % too large at 1e6; the leukaemia set keeps 27 of 50 factors
// at 0.047 and 33 at 5e11. Values whose root mean square lies in
// [kFittableRmsLow, kFittableRmsHigh] are fitted as they are (exponent 0, the
// results of earlier versions bit for bit); others are multiplied by the
// power of two 2^k that takes their root mean square into [1, 2). A power
// of two is exact, so the fit is the one of data a user had scaled by it,
// and the result writers convert each quantity back (model/data_units.h).
//
// Every figure is over all samples: with the samples split over processes
// each holds its own block of Y, and every process must call prepare_data
// (its sums are exchanged).

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "model/data_matrix.h"

// The root mean squares fitted as they are.
constexpr double kFittableRmsLow = 0.25;
constexpr double kFittableRmsHigh = 1e4;
// Without centring, warn when the root mean square of the genes' means is
// above this many times that of their standard deviations, or above
// kUncentredBand / sqrt(N) times where that is more: the means of N samples
// of genes centred at 0 scatter by about their standard deviation over
// sqrt(N), so a matrix of a few samples is not taken for uncentred by chance.
constexpr double kUncentredRatio = 1.0;
constexpr double kUncentredBand = 3.0;
// Warn of counts or unlogged intensities when no value is negative and the
// largest is at least this many times the mean of the non-zero values.
constexpr double kUnloggedRatio = 15.0;

struct PreparedData {
  int scale_exponent = 0;         // Y was multiplied by 2^scale_exponent
  double root_mean_square = 0.0;  // of the values fitted, in the data's units
  Eigen::VectorXd gene_means;     // P, in the data's units, where centred
  std::vector<std::string> warnings;
};

// Y is P genes x this process's samples, N the samples of all processes.
// `centre_option` names the option that centres, for the warning.
PreparedData prepare_data(Eigen::MatrixXd& Y,
                          long long N,
                          bool centre,
                          const std::string& centre_option);

// The same for a read-only matrix (a caller's, fitted without a copy): data
// that need no centring and no scaling stay where they are; others are
// copied once, and Y then views the copy.
PreparedData prepare_data(DataMatrix& Y,
                          long long N,
                          bool centre,
                          const std::string& centre_option);

// What the run's record and summary say of the preparation, one line each
// without the newline: the scaling, when the values were scaled, and the
// centring, when they were centred; empty otherwise.
std::vector<std::string> preparation_notes(const PreparedData& prepared);
