/*
 * Reads a delimited text file whole and splits it into a header and rows of equal length.
 * read_text_table takes the first line that is not blank as the header and lets it fix the
 * separator for the rest; split_fields cuts each line outside quotes and passes the pieces to
 * unquote_name.
 */
#include "plot/text_table.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/input_file.h"
#include "io/table_names.h"
#include "plot/plot_error.h"

namespace {

std::string read_regular_file(const std::string& where, const std::string& path) {
  const int fd = open_input_file(path);
  if (fd < 0) throw PlotError(where + ": cannot open: " + std::strerror(errno));
  const std::string reason = not_regular_file_reason(fd);
  if (!reason.empty()) {
    ::close(fd);
    throw PlotError(where + ": not a regular file: " + reason);
  }
  std::string content;
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      throw PlotError(where + ": cannot read: " + std::strerror(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace

std::vector<std::string> split_fields(const std::string& line,
                                      char separator,
                                      const std::string& where) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  bool quoted = false;
  // Runs one step past the last character so that the end of the line closes the last field. An
  // empty line therefore gives one empty field, and "a," gives two.
  for (std::size_t c = 0; c <= line.size(); ++c) {
    // A doubled quote flips the state twice and leaves it unchanged, so separators after it are
    // still treated as quoted.
    if (c < line.size() && line[c] == '"') quoted = !quoted;
    if (c < line.size() && (quoted || line[c] != separator)) continue;
    fields.push_back(unquote_name(line.data() + start, line.data() + c));
    start = c + 1;
  }
  if (quoted) throw PlotError(where + ": a double quote is not closed on this line");
  return fields;
}

TextTable read_text_table(const std::string& option, const std::string& path) {
  const std::string content = read_regular_file(option + " " + path, path);
  TextTable table;
  // Zero means that no header has been seen yet.
  char separator = 0;
  std::size_t start = 0;
  int line_number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // Counted before blank lines are skipped, so messages and table.lines give the line's true
    // place in the file.
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line of nothing but blanks and tabs is skipped as well, even where tabs separate the
    // fields.
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const std::string where = option + " " + path + ":" + std::to_string(line_number);
    if (separator == 0) {
      separator = line.find('\t') != std::string::npos ? '\t' : ',';
      table.header = split_fields(line, separator, where);
      continue;
    }
    std::vector<std::string> fields = split_fields(line, separator, where);
    // write.csv's header has no field over the row names: one field fewer.
    if (table.rows.empty() && fields.size() == table.header.size() + 1) {
      // Only the first row can trigger this: with a header of "age,sex" and a first row of
      // "s1,30,F", the header becomes "", "age", "sex", and later rows must have three fields.
      table.header.insert(table.header.begin(), "");
    }
    if (fields.size() != table.header.size()) {
      throw PlotError(where + ": " + std::to_string(fields.size()) +
                      " fields, but the header has " + std::to_string(table.header.size()));
    }
    table.rows.push_back(std::move(fields));
    table.lines.push_back(line_number);
  }
  // Also reached when the file holds only blank lines; a header alone is accepted and gives a
  // table without rows.
  if (separator == 0) throw PlotError(option + " " + path + ": empty file");
  return table;
}
