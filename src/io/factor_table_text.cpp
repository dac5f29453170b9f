/*
 * Writes factor rows as tab-separated text, deciding once for the whole table whether the optional
 * last column appears.
 */
#include "io/factor_table_text.h"

#include <charconv>
#include <string>

std::string exact_number_text(double value) {
  // The longest shortest-form double, such as -2.2250738585072014e-308, takes 24 characters, so 32
  // suffice; to_chars adds no terminator.
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string top_genes_text(const FactorRow& row, const std::vector<std::string>& gene_names) {
  std::string text;
  for (std::size_t n = 0; n < row.top_genes.size(); ++n) {
    text += (n == 0 ? "" : ",");
    // top_negative runs parallel to top_genes and needs at least as many entries.
    text += row.top_negative[n] ? '-' : '+';
    text += name_or_number(gene_names, static_cast<std::size_t>(row.top_genes[n]));
  }
  return text;
}

void write_factor_table(std::ostream& out,
                        const std::vector<FactorRow>& rows,
                        const std::vector<std::string>& gene_names) {
  // The first row decides for all, keeping header and lines at equal column counts.
  const bool restarts = !rows.empty() && rows.front().found >= 0.0;
  out << "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches\ttop_genes";
  if (restarts) out << "\tfound";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const FactorRow& row = rows[k];
    // match counts from 0: 0 prints as 1, a negative one as an empty field.
    out << '\n'
        << std::to_string(k + 1) << '\t' << std::to_string(row.nonzero) << '\t'
        << exact_number_text(row.z0) << '\t' << (row.phi_at_floor ? "TRUE" : "FALSE") << '\t'
        << exact_number_text(row.share) << '\t'
        << (row.match >= 0 ? std::to_string(row.match + 1) : std::string()) << '\t'
        << top_genes_text(row, gene_names);
    if (restarts) out << '\t' << exact_number_text(row.found);
  }
}
