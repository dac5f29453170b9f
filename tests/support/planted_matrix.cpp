/*
 * Builds the planted matrix text together with the truth behind it, and rescales such text. All
 * randomness comes from one seeded generator, drawn in a fixed order: loadings, dense loadings,
 * noise deviations, then for each sample its scores followed by one noise value per gene. Moving
 * or adding a draw changes every value after it for the same seed.
 */
#include "support/planted_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

PlantedMatrix make_planted_matrix(int genes,
                                  int samples,
                                  int factors,
                                  double noise,
                                  unsigned seed,
                                  int block,
                                  bool varied_noise,
                                  double paired_correlation,
                                  bool dense_factor) {
  std::mt19937 bits(seed);
  // The added 0.5 keeps the result strictly between 0 and 1, so the logarithm below never sees 0.
  const auto uniform = [&] { return (static_cast<double>(bits()) + 0.5) / 4294967296.0; };
  const auto gauss = [&] {
    const double radius = std::sqrt(-2.0 * std::log(uniform()));
    return radius * std::cos(6.283185307179586 * uniform());
  };
  PlantedMatrix planted;
  const bool spread = block == 0;
  // With 100 genes and 4 factors the block is 20: factors begin at 0, 20, 40 and 60, each spans 25
  // genes, and genes from 85 on stay unloaded.
  if (spread) block = genes / (factors + 1);
  std::vector<double> lam(static_cast<std::size_t>(genes) * factors, 0.0);
  for (int k = 0; k < factors; ++k) {
    const int begin = k * block;
    const int end = std::min(genes, begin + block + (spread ? block / 4 : 0));
    planted.support_begin.push_back(begin);
    planted.support_end.push_back(end);
    planted.unloaded_begin = std::max(planted.unloaded_begin, end);
    for (int i = begin; i < end; ++i) {
      lam[static_cast<std::size_t>(i) * factors + k] =
          (uniform() < 0.5 ? -1.0 : 1.0) * (1.0 + uniform());
    }
  }
  if (dense_factor) {
    for (int i = 0; i < genes; ++i) planted.dense_loadings.push_back(0.7 * gauss());
  }
  std::vector<double> noise_sd(static_cast<std::size_t>(genes), noise);
  if (varied_noise) {
    for (double& sd : noise_sd) sd = noise * (0.5 + uniform());
  }
  std::vector<double> x(factors);
  char field[32];
  for (int j = 0; j < samples; ++j) {
    for (double& v : x) v = gauss();
    if (paired_correlation != 0.0) {
      const double c = paired_correlation;
      // Keeps unit variance, as c^2 + (1 - c^2) = 1: for c = 0.6 the weights are 0.6 and 0.8. With
      // an odd number of factors the last one stays independent.
      for (int k = 1; k < factors; k += 2) x[k] = c * x[k - 1] + std::sqrt(1.0 - c * c) * x[k];
    }
    planted.scores.insert(planted.scores.end(), x.begin(), x.end());
    for (int i = 0; i < genes; ++i) {
      double y = noise_sd[static_cast<std::size_t>(i)] * gauss();
      for (int k = 0; k < factors; ++k) y += lam[static_cast<std::size_t>(i) * factors + k] * x[k];
      if (dense_factor)
        y += planted.dense_loadings[static_cast<std::size_t>(i)] * (j % 2 == 0 ? 1.0 : -1.0);
      std::snprintf(field, sizeof field, i == 0 ? "%.6g" : "\t%.6g", y);
      planted.text += field;
    }
    planted.text += '\n';
  }
  return planted;
}

std::string scale_matrix_text(const std::string& text, double scale, double shift) {
  std::string scaled;
  std::size_t begin = 0;
  while (begin < text.size()) {
    // On the last number without a separator, end is npos and the substring runs to the end of the
    // text; the break below then leaves the loop.
    const std::size_t end = text.find_first_of("\t\n", begin);
    char number[40];
    std::snprintf(
        number, sizeof number, "%.17g", std::stod(text.substr(begin, end - begin)) * scale + shift);
    scaled += number;
    if (end == std::string::npos) break;
    // Copies the tab or newline itself, which keeps the matrix shape.
    scaled += text[end];
    begin = end + 1;
  }
  return scaled;
}
