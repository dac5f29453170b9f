#pragma once

// Expression matrices with a known sparse structure for the end-to-end
// tests: `factors` planted factors, factor k loading (magnitude 1 to 2,
// random sign) on its own block of genes, which overlaps the next block by a
// quarter, standard normal factor scores and Gaussian noise. The generator
// is written out (MT19937 and Box-Muller) so the matrix is the same with
// every standard library.

#include <string>
#include <vector>

struct PlantedMatrix {
  std::string text;  // samples by genes, tab-separated, %.6g values
  // Factor k loads on genes [support_begin[k], support_end[k]).
  std::vector<int> support_begin;
  std::vector<int> support_end;
  int unloaded_begin = 0;      // genes from here on load on no factor
  std::vector<double> scores;  // sample j's score on factor k at j * factors + k
  // With a dense factor: its loading of every gene, and its scores, a batch
  // effect (+1 for the even samples, -1 for the odd ones).
  std::vector<double> dense_loadings;
};

// With `block` = 0 the blocks spread over the genes, leaving a block's
// worth unloaded at the end; otherwise they hold `block` genes each, without
// overlap, and the genes after them are unloaded. With `varied_noise` gene
// i's noise has its own standard deviation, `noise` times U(0.5, 1.5), as
// genes of real data do. With `paired_correlation` c, the scores of factors
// 2m and 2m + 1 correlate by c: the second is c x0 + sqrt(1 - c^2) x1 of
// two independent draws (and `scores` holds it). With `dense_factor` one
// more factor loads on every gene, N(0, 0.7^2), with the scores of a batch.
PlantedMatrix make_planted_matrix(int genes,
                                  int samples,
                                  int factors,
                                  double noise,
                                  unsigned seed,
                                  int block = 0,
                                  bool varied_noise = false,
                                  double paired_correlation = 0.0,
                                  bool dense_factor = false);

// `text` (numbers separated by tabs and newlines) with every number x
// replaced by x * scale + shift, written in full precision.
std::string scale_matrix_text(const std::string& text, double scale, double shift = 0.0);
