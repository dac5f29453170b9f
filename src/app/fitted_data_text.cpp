/*
 * Builds the summary's sentences as strings and prints nothing. Both sentences take their counts
 * through counted, which groups the digits with grouped_count and picks the singular or plural
 * noun.
 */
#include "app/fitted_data_text.h"

#include <cstddef>
#include <vector>

namespace {

// Names shown of each list: two tell the order and the kind of names.
constexpr std::size_t kShownNames = 2;

std::string first_names(const char* what, const std::vector<std::string>& names) {
  std::string text = what;
  for (std::size_t n = 0; n < names.size() && n < kShownNames; ++n) {
    text += (n == 0 ? " " : ", ") + quote_field(names[n].data(), names[n].data() + names[n].size());
  }
  // Exactly two names get no ellipsis, since nothing was left out.
  if (names.size() > kShownNames) text += ", ...";
  return text;
}

std::string counted(long long count, const char* one, const char* many) {
  return grouped_count(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string grouped_count(long long count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  // Working from the right, an inserted comma never shifts a position still to come: 1234567
  // becomes 1234,567 at 7, then 1,234,567 at 4, and the loop stops at 1.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  // The sign joins after the grouping; counted as a digit, it would turn -123 into -,123.
  return (count < 0 ? "-" : "") + digits;
}

std::string fitted_data_text(int N, int P, const TableNames& names) {
  std::string text =
      "fitted " + counted(N, "sample", "samples") + " by " + counted(P, "gene", "genes");
  std::vector<std::string> parts;
  if (!names.samples.empty()) parts.push_back(first_names("samples", names.samples));
  if (!names.genes.empty()) parts.push_back(first_names("genes", names.genes));
  if (parts.empty()) return text;
  // parts[0] holds the genes when the samples have no names.
  text += " (" + parts[0];
  if (parts.size() > 1) text += "; " + parts[1];
  return text + ")";
}

std::string empty_fit_text(int N) {
  return "no factor was kept: the fit found nothing the genes share beyond each gene's own "
         "noise. Check that there are samples enough for the genes (" +
         counted(N, "sample", "samples") +
         " here), that the data hold structure beyond noise, and their "
         "scale (the fit does not transform, centre or scale the values: prepare them as "
         "\"The input\" in the README says)";
}
