/*
 * Takes one name from each line after the header, or counts from 1 when there is no table, and
 * refuses a table of the wrong length.
 */
#include "plot/row_names.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "plot/plot_error.h"

std::vector<std::string> read_row_names(const std::string& path, int count, const char* noun) {
  std::vector<std::string> names;
  std::error_code ignored;
  // exists() also gives false when the path cannot be examined, so that case gets numbers too.
  if (!std::filesystem::exists(path, ignored)) {
    for (int n = 1; n <= count; ++n) names.push_back(std::to_string(n));
    return names;
  }
  std::ifstream in(path);
  if (!in) throw PlotError(path + ": cannot open: " + std::strerror(errno));
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Without a tab, find gives npos and the whole line is the name.
    names.push_back(line.substr(0, line.find('\t')));
  }
  if (in.bad()) throw PlotError(path + ": cannot read: " + std::strerror(errno));
  if (static_cast<int>(names.size()) != count) {
    throw PlotError(path + ": " + std::to_string(names.size()) + " lines after the header, but " +
                    std::to_string(count) + " expected (one per " + noun + ")");
  }
  return names;
}
