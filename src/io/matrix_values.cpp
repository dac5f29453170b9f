/*
 * Vets a matrix already in memory before it is fitted, stopping with a RunError at the first kind
 * of fault found. One pass over the values rejects non-finite ones and gathers the largest
 * magnitude and a flag per gene. Only after that pass is the magnitude held against the limit for
 * the matrix's size, and the flags turned into the list of genes for the message. Nothing is kept
 * between calls.
 */
#include "io/matrix_values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/run_error.h"

namespace {

// Genes named in an error about genes that are zero everywhere.
constexpr int kListedGenes = 5;

}  // namespace

std::string zero_gene_list(const std::vector<char>& seen_nonzero,
                           const std::vector<std::string>& gene_names,
                           int number_offset,
                           int* count) {
  std::string list;
  *count = 0;
  for (std::size_t i = 0; i < seen_nonzero.size(); ++i) {
    if (seen_nonzero[i] != 0) continue;
    if (*count < kListedGenes) {
      // An offset of -1 (numbering from 0) converts to the largest size_t, and the + 1 wraps the
      // sum back, so gene 0 prints as 0.
      list += (*count == 0 ? "" : ", ") + std::to_string(i + number_offset + 1);
      if (!gene_names.empty()) {
        list += " " + name_for_message(gene_names, static_cast<long long>(i));
      }
    }
    // Counting goes on past the listed genes, so seven zero genes give five entries and " and 2
    // more".
    ++*count;
  }
  if (*count > kListedGenes) list += " and " + std::to_string(*count - kListedGenes) + " more";
  return list;
}

double largest_fittable_value(long long lines, long long fields) {
  // Multiplied as doubles, since the product of two long long counts could overflow. For 4 values
  // the limit is sqrt(max / 4), so four squares of that size add up to about max; the floor of 1.0
  // avoids dividing by zero for an empty matrix.
  const double values = static_cast<double>(lines) * static_cast<double>(fields);
  return std::sqrt(std::numeric_limits<double>::max() / std::max(values, 1.0));
}

void check_matrix_values(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                         const TableNames& names,
                         int first_number) {
  const Eigen::Index P = Y.rows();
  const Eigen::Index N = Y.cols();
  if (P == 0 || N == 0) {
    throw RunError("the matrix has " + std::to_string(P) + " genes and " + std::to_string(N) +
                   " samples: there is nothing to fit");
  }
  if (P == 1 && N == 1) {
    throw RunError("the matrix holds a single value: one gene in one sample is too small to fit");
  }
  // The hosts check that names are non-empty and unique; a name that would
  // break the result tables is refused here, as the reader refuses it.
  for (const auto& [list, what] : {std::pair{&names.genes, "gene "}, {&names.samples, "sample "}}) {
    for (std::size_t n = 0; n < list->size(); ++n) {
      if (const char* character = table_breaking_character((*list)[n])) {
        throw RunError(what + std::to_string(static_cast<long long>(n) + first_number) + ": " +
                       table_breaking_text((*list)[n], character));
      }
    }
  }
  std::vector<char> seen_nonzero(static_cast<std::size_t>(P), 0);
  double largest = 0.0;
  Eigen::Index largest_i = 0;
  Eigen::Index largest_j = 0;
  for (Eigen::Index j = 0; j < N; ++j) {
    for (Eigen::Index i = 0; i < P; ++i) {
      const double value = Y(i, j);
      // Must precede the search for the largest value: a NaN compares false with everything and
      // would pass it unnoticed.
      if (!std::isfinite(value)) {
        throw RunError("gene " + name_for_message(names.genes, i, first_number) + ", sample " +
                       name_for_message(names.samples, j, first_number) + ": the value is " +
                       (std::isnan(value) ? "not-a-number" : "infinity") +
                       "; every value must be finite");
      }
      // Negative zero equals 0.0, so it does not mark a gene as non-zero.
      seen_nonzero[static_cast<std::size_t>(i)] |= value != 0.0 ? 1 : 0;
      // The strict comparison keeps the first place among equal magnitudes.
      if (std::fabs(value) > largest) {
        largest = std::fabs(value);
        largest_i = i;
        largest_j = j;
      }
    }
  }
  const double limit = largest_fittable_value(P, N);
  if (largest > limit) {
    char text[64];
    // The value is printed with its sign; at most 24 characters of number and 33 of text fit the
    // buffer.
    std::snprintf(
        text, sizeof text, "%.17g, is too large for the fit: with ", Y(largest_i, largest_j));
    char limit_text[32];
    std::snprintf(limit_text, sizeof limit_text, "%.3g", limit);
    throw RunError("gene " + name_for_message(names.genes, largest_i, first_number) + ", sample " +
                   name_for_message(names.samples, largest_j, first_number) +
                   ": the largest value, " + text + std::to_string(P * N) +
                   " values the sum of their squares overflows beyond " + limit_text +
                   "; scale the data down (divide every value by the same power of ten)");
  }
  int count = 0;
  // The list adds 1 to its offset, so first_number - 1 makes gene i appear as i + first_number,
  // matching the other messages.
  const std::string list = zero_gene_list(seen_nonzero, names.genes, first_number - 1, &count);
  if (count == 0) return;
  throw RunError(std::to_string(count) + (count == 1 ? " gene is" : " genes are") +
                 " 0.0 in every sample (" + (count == 1 ? "gene " : "genes ") + list +
                 "); such a gene has no residual variance to fit, remove it");
}
