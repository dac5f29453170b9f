/*
 * Scans the first line word by word for the input, then strips its directories.
 */
#include "plot/run_record.h"

#include <fstream>
#include <sstream>

std::string recorded_input_name(const std::string& command_path) {
  std::ifstream in(command_path);
  std::string line;
  if (!std::getline(in, line)) return "";
  std::istringstream words(line);
  std::string word;
  std::string input;
  bool after_option = false;
  while (words >> word) {
    if (after_option) input = word;
    after_option = word == "--y";
  }
  // Without a slash, npos + 1 wraps to 0 and the whole word is kept.
  return input.substr(input.find_last_of('/') + 1);
}
