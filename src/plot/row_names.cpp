/*
 * Gives one name per gene or sample, either from the first field of a table or, when there is no
 * table, by counting from 1.
 */
#include "plot/row_names.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "plot/plot_error.h"
#include "plot/result_matrix.h"

std::vector<std::string> read_row_names(const std::string& path,
                                        int count,
                                        const char* noun,
                                        const std::string& counted_in) {
  std::vector<std::string> names;
  // With an error code exists does not throw: a path that cannot be examined counts as absent and
  // gives numbers.
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored)) {
    for (int n = 1; n <= count; ++n) names.push_back(std::to_string(n));
    return names;
  }
  std::istringstream in(read_result_file(path));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // On a line without a tab find returns npos, so the whole line is the name.
    names.push_back(line.substr(0, line.find('\t')));
  }
  // Empty lines were counted as names too, so a stray one trips this check.
  if (static_cast<int>(names.size()) != count) {
    // Either file may be the damaged one.
    throw PlotError(path + ": " + std::to_string(names.size()) + " lines after the header, but " +
                    counted_in + " (one per " + noun +
                    "): one of the two is damaged or from another fit");
  }
  return names;
}
