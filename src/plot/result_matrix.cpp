#include "plot/result_matrix.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "io/input_file.h"
#include "plot/plot_error.h"

namespace {

// Longer fields are cut in messages so that one bad field stays one line.
constexpr std::size_t kMaxQuotedField = 40;

}  // namespace

std::string read_result_file(const std::string& path) {
  const int fd = open_input_file(path);
  if (fd < 0) throw PlotError(path + ": cannot open: " + std::strerror(errno));
  const std::string not_regular = not_regular_file_reason(fd);
  if (!not_regular.empty()) {
    ::close(fd);
    throw PlotError(path + ": cannot read: " + not_regular + " (expected a regular file)");
  }
  // From here the FILE owns the descriptor and fclose closes both. A failed fdopen has not taken
  // it over, so that branch closes it by hand.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(::fdopen(fd, "rb"), &std::fclose);
  if (!file) {
    ::close(fd);
    throw PlotError(path + ": cannot open: " + std::strerror(errno));
  }
  std::string content;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  // fread returns 0 both at the end and on an error; without this check a partial read would pass
  // for the whole file.
  if (std::ferror(file.get())) throw PlotError(path + ": cannot read: " + std::strerror(errno));
  return content;
}

namespace {

// Counting the carriage return as a blank lets lines that end in CRLF parse like the others.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string quoted(const char* begin, const char* end) {
  std::string text(begin, end);
  if (text.size() > kMaxQuotedField) text = text.substr(0, kMaxQuotedField) + "...";
  return "\"" + text + "\"";
}

// Appends the values of one line; returns how many it found.
int parse_line(const char* begin,
               const char* end,
               const std::string& where,
               std::vector<double>& values) {
  int fields = 0;
  const char* p = begin;
  while (true) {
    while (p < end && is_blank(*p)) ++p;
    if (p == end) break;
    const char* field_end = p;
    while (field_end < end && !is_blank(*field_end)) ++field_end;
    ++fields;
    double value = 0.0;
    const std::from_chars_result parsed = std::from_chars(p, field_end, value);
    if (parsed.ec == std::errc::result_out_of_range) {
      throw PlotError(where + ": field " + std::to_string(fields) + " " + quoted(p, field_end) +
                      " is out of the range of a double");
    }
    // A parse that stops early still reports success: for "1.5x" ptr rests on the x, and only the
    // comparison with field_end rejects the field.
    if (parsed.ec != std::errc() || parsed.ptr != field_end) {
      throw PlotError(where + ": field " + std::to_string(fields) + " " + quoted(p, field_end) +
                      " is not a number");
    }
    values.push_back(value);
    p = field_end;
  }
  return fields;
}

}  // namespace

ResultMatrix read_result_matrix(const std::string& path) {
  const std::string content = read_result_file(path);
  if (content.empty()) throw PlotError(path + ": empty file (an unfinished or failed write?)");
  if (content.back() != '\n') {
    throw PlotError(path + ": no newline after the last line (an unfinished or failed write?)");
  }

  ResultMatrix matrix;
  // The last character is known to be a newline, so a single character means a matrix of 0 by 0.
  if (content.size() == 1) return matrix;

  const char* p = content.data();
  // Leaves the final newline out of the body: "1 2\n3 4\n" ends after its second line instead of
  // yielding an empty third one, which would be refused as having no values.
  const char* const body_end = content.data() + content.size() - 1;
  int line = 0;
  while (true) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', body_end - p));
    if (line_end == nullptr) line_end = body_end;
    ++line;
    // Stops before the next increment could overflow; the count also becomes matrix.rows, an int.
    if (line == std::numeric_limits<int>::max()) throw PlotError(path + ": too many lines");
    const std::string where = path + ":" + std::to_string(line);
    const int fields = parse_line(p, line_end, where, matrix.values);
    if (fields == 0) throw PlotError(where + ": no values on this line");
    if (line == 1) {
      matrix.cols = fields;
    } else if (fields != matrix.cols) {
      throw PlotError(where + ": " + std::to_string(fields) + " values, but line 1 has " +
                      std::to_string(matrix.cols));
    }
    if (line_end == body_end) break;
    p = line_end + 1;
  }
  matrix.rows = line;
  return matrix;
}
