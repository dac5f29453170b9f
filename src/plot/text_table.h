#pragma once

// A small table of text a user hands the report: the annotations of the
// samples (what pData, colData or obs export) or the names to show for the
// genes. Tab- or comma-separated, as found from the first line (a tab there
// means tabs, else a comma means commas), with a header line. A field may
// be quoted as write.csv and pandas quote, separators inside the quotes
// included; a doubled quote inside is one quote. Blank lines are skipped, a
// carriage return before a newline is dropped.
//
// Only a regular file is read: a FIFO or a device would block or never end.
// Every failure is a PlotError naming the option, the file and the line.

#include <string>
#include <vector>

struct TextTable {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;  // each as long as the header
  std::vector<int> lines;                      // the file's line of each row, from 1
};

// `option` names the option the file came from ("--samples"), for messages.
TextTable read_text_table(const std::string& option, const std::string& path);

// Splits one line at `separator`, outside double quotes, and unquotes each
// field. Throws PlotError with `where` for a quote left open.
std::vector<std::string> split_fields(const std::string& line,
                                      char separator,
                                      const std::string& where);
