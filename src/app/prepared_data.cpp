#include "app/prepared_data.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "fit/sample_sums.h"

namespace {

std::string figure(double value, int digits = 3) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

double largest_magnitude(const Eigen::Ref<const Eigen::MatrixXd>& Y) {
  return largest_over_samples(Y.size() == 0 ? 0.0 : Y.cwiseAbs().maxCoeff());
}

// Multiplies by 2^exponent, exactly: in two steps where 2^exponent itself
// is beyond the double range, each taking the values towards 1.
void scale_by_power_of_two(Eigen::MatrixXd& Y, int exponent) {
  const int first = exponent / 2;
  if (exponent < -1000 || exponent > 1000) {
    Y *= std::ldexp(1.0, first);
    exponent -= first;
  }
  Y *= std::ldexp(1.0, exponent);
}

// The root mean square of the values as a mantissa and a binary exponent,
// root_mean_square = mantissa 2^exponent, formed on the values divided by
// the power of two nearest their largest magnitude so that no square
// overflows or underflows, from 1e-300 to the reader's bound.
struct RootMeanSquare {
  double mantissa = 0.0;
  int exponent = 0;
};

RootMeanSquare root_mean_square(const Eigen::Ref<const Eigen::MatrixXd>& Y, double values) {
  RootMeanSquare rms;
  const double largest = largest_magnitude(Y);
  if (largest == 0.0) return rms;
  rms.exponent = std::ilogb(largest);
  Eigen::MatrixXd sum =
      Eigen::MatrixXd::Constant(1, 1, (Y.array() * std::ldexp(1.0, -rms.exponent)).square().sum());
  sum_over_samples(sum);
  rms.mantissa = std::sqrt(sum(0, 0) / values);
  return rms;
}

// Subtracts each gene's mean over all samples, summed in sample order, and
// returns the means.
Eigen::VectorXd centre_genes(Eigen::MatrixXd& Y, long long N) {
  Eigen::MatrixXd sums = Eigen::MatrixXd::Zero(Y.rows(), 1);
  for (Eigen::Index j = 0; j < Y.cols(); ++j) sums.col(0) += Y.col(j);
  sum_over_samples(sums);
  const Eigen::VectorXd means = sums.col(0) / static_cast<double>(N);
  Y.colwise() -= means;
  return means;
}

// Counts and intensities not on a log scale are non-negative, with a long
// tail: their largest value is hundreds of times their typical one, where
// the log of such values keeps it within a few times (FPKM and raw counts
// 28 to 124 times the mean of the non-zero values, log-scale sets 2.5 to
// 5; docs/fit-range.md).
void warn_if_unlogged(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                      std::vector<std::string>& warnings) {
  Eigen::MatrixXd census(3, 1);
  census << Y.cwiseAbs().sum(), static_cast<double>((Y.array() != 0.0).count()),
      static_cast<double>((Y.array() < 0.0).count());
  sum_over_samples(census);
  const double largest = largest_magnitude(Y);
  if (census(2, 0) > 0.0 || census(1, 0) == 0.0) return;
  const double mean = census(0, 0) / census(1, 0);
  if (largest < kUnloggedRatio * mean) return;
  warnings.push_back(
      "the values look like counts or intensities not on a log scale: none is negative, and the "
      "largest, " +
      figure(largest) + ", is " + figure(largest / mean) +
      " times the mean of the non-zero values, " + figure(mean) +
      "; the model expects log-scale values: transform them with log(1 + x) first");
}

// Genes far from zero against their spread give the fit a dense factor that
// describes their means, and a long fit: the leukaemia set as distributed
// (log intensities, means 2 to 14) has means 12 times its spread, centred
// and planted sets at most 0.3 times. Y is in the fit's range, so its
// squares are safe; it is the data times 2^exponent.
void warn_if_uncentred(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                       long long N,
                       int exponent,
                       const std::string& centre_option,
                       std::vector<std::string>& warnings) {
  // One sample has no spread to weigh the means against.
  if (N < 2) return;
  Eigen::MatrixXd sums(Y.rows(), 2);
  sums.col(0) = Y.rowwise().sum();
  sums.col(1) = Y.array().square().rowwise().sum();
  sum_over_samples(sums);
  const Eigen::ArrayXd means = sums.col(0).array() / static_cast<double>(N);
  const Eigen::ArrayXd variances =
      (sums.col(1).array() / static_cast<double>(N) - means.square()).max(0.0);
  const double means_rms = std::ldexp(std::sqrt(means.square().mean()), -exponent);
  const double spread_rms = std::ldexp(std::sqrt(variances.mean()), -exponent);
  const double ratio =
      std::max(kUncentredRatio, kUncentredBand / std::sqrt(static_cast<double>(N)));
  if (!(means_rms > ratio * spread_rms)) return;
  warnings.push_back(
      "the genes' means are large against their spread (root mean square of the "
      "means " +
      figure(means_rms) + ", of the genes' standard deviations " + figure(spread_rms) +
      "): one dense factor will describe the means, and the fit takes longer; " + centre_option +
      " subtracts each gene's mean before the fit");
}

bool fittable(const RootMeanSquare& rms) {
  const double value = std::ldexp(rms.mantissa, rms.exponent);
  return rms.mantissa == 0.0 || (value >= kFittableRmsLow && value <= kFittableRmsHigh);
}

}  // namespace

PreparedData prepare_data(Eigen::MatrixXd& Y,
                          long long N,
                          bool centre,
                          const std::string& centre_option) {
  PreparedData prepared;
  const double values = static_cast<double>(Y.rows()) * static_cast<double>(N);
  warn_if_unlogged(Y, prepared.warnings);
  if (centre) prepared.gene_means = centre_genes(Y, N);

  const RootMeanSquare rms = root_mean_square(Y, values);
  prepared.root_mean_square = std::ldexp(rms.mantissa, rms.exponent);
  if (!fittable(rms)) {
    // Into [1, 2).
    prepared.scale_exponent = -(rms.exponent + std::ilogb(rms.mantissa));
    scale_by_power_of_two(Y, prepared.scale_exponent);
  }
  if (!centre) {
    warn_if_uncentred(Y, N, prepared.scale_exponent, centre_option, prepared.warnings);
  }
  return prepared;
}

PreparedData prepare_data(DataMatrix& Y,
                          long long N,
                          bool centre,
                          const std::string& centre_option) {
  const double values = static_cast<double>(Y.rows()) * static_cast<double>(N);
  const RootMeanSquare rms = root_mean_square(Y, values);
  if (centre || !fittable(rms)) {
    // The caller's matrix is never written: the fit takes a copy.
    Eigen::MatrixXd copy = Y;
    const PreparedData prepared = prepare_data(copy, N, centre, centre_option);
    Y = DataMatrix(std::move(copy));
    return prepared;
  }
  PreparedData prepared;
  prepared.root_mean_square = std::ldexp(rms.mantissa, rms.exponent);
  warn_if_unlogged(Y, prepared.warnings);
  warn_if_uncentred(Y, N, 0, centre_option, prepared.warnings);
  return prepared;
}

std::vector<std::string> preparation_notes(const PreparedData& prepared) {
  std::vector<std::string> notes;
  if (prepared.gene_means.size() > 0) {
    notes.push_back(
        "each gene's mean over the samples was subtracted before the fit (gene_means.tsv)");
  }
  if (prepared.scale_exponent != 0) {
    notes.push_back("the values were multiplied by 2^" + std::to_string(prepared.scale_exponent) +
                    " for the fit (their root mean square is " +
                    figure(prepared.root_mean_square, 2) +
                    "); the results are in the data's units");
  }
  return notes;
}
