#include "io/factor_table_text.h"

#include <charconv>
#include <string>

std::string exact_number_text(double value) {
  char text[32];
  const std::to_chars_result result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

void write_factor_table(std::ostream& out, const std::vector<FactorRow>& rows) {
  out << "factor\tnonzero\tZ0\tphi_floor\tshare\tmatches";
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const FactorRow& row = rows[k];
    out << '\n'
        << std::to_string(k + 1) << '\t' << std::to_string(row.nonzero) << '\t'
        << exact_number_text(row.z0) << '\t' << (row.phi_at_floor ? "TRUE" : "FALSE") << '\t'
        << exact_number_text(row.share) << '\t'
        << (row.match >= 0 ? std::to_string(row.match + 1) : std::string());
  }
}
