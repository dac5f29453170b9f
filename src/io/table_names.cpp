/*
 * Loads gene or sample names from a text file, checks them, and formats names for results and
 * messages. read_name_file takes in the whole file, cuts it into lines and cleans each through
 * unquote_name; check_names then vets the list before its length is compared with the matrix.
 * Problems leave as RunError, with the offending name passed through quote_field so that it stays
 * on one line. No state is kept between calls.
 */
#include "io/table_names.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/run_error.h"
#include "io/field_conversion.h"
#include "io/input_file.h"

namespace {

// Characters of a field quoted in a message.
constexpr std::size_t kQuotedChars = 40;

}  // namespace

// Scans from the left, so a name with several such characters is described by the first. The
// result is a string literal that callers need not free, and null doubles as the "no problem"
// answer in check_names.
const char* table_breaking_character(const std::string& name) {
  for (const char c : name) {
    if (c == '\t') return "a tab";
    if (c == '\n') return "a newline";
    if (c == '\r') return "a carriage return";
  }
  return nullptr;
}

std::string quote_field(const char* begin, const char* end) {
  std::string text = "\"";
  const std::size_t length = static_cast<std::size_t>(end - begin);
  // The limit counts input bytes, not output characters: 40 tabs are all shown, as 80 characters.
  for (std::size_t n = 0; n < length && n < kQuotedChars; ++n) {
    // Where char is signed, bytes above 127 would be negative and pass the c < 32 test, so UTF-8
    // letters would come out as escapes.
    const unsigned char c = static_cast<unsigned char>(begin[n]);
    if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 32 || c == 127) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  if (length > kQuotedChars) text += "...";
  return text + "\"";
}

std::string table_breaking_text(const std::string& name, const char* character) {
  return "the name " + quote_field(name.data(), name.data() + name.size()) + " holds " + character +
         ", which would break the result tables; a name must not hold a tab, newline or carriage "
         "return";
}

std::string unquote_name(const char* begin, const char* end) {
  while (begin < end && is_c_space(*begin)) ++begin;
  while (end > begin && is_c_space(end[-1])) --end;
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (end - begin < 2 || *begin != '"' || end[-1] != '"') return std::string(begin, end);
  std::string name;
  for (const char* c = begin + 1; c < end - 1; ++c) {
    name += *c;
    // Skips the second quote of a pair: "a""b" gives a"b. The bound leaves out the closing quote,
    // so "a"" gives a" rather than pairing the last two.
    if (*c == '"' && c + 1 < end - 1 && c[1] == '"') ++c;
  }
  return name;
}

void check_names(const std::string& path,
                 const std::vector<std::string>& names,
                 const std::function<std::string(std::size_t)>& where) {
  std::unordered_map<std::string, std::size_t> first;
  first.reserve(names.size());
  for (std::size_t n = 0; n < names.size(); ++n) {
    if (names[n].empty()) {
      throw RunError("\"" + path + "\" " + where(n) +
                     ": the name is empty; every name must be non-empty and unique");
    }
    if (const char* character = table_breaking_character(names[n])) {
      throw RunError("\"" + path + "\" " + where(n) + ": " +
                     table_breaking_text(names[n], character));
    }
    // emplace leaves an existing entry alone, so on a repeat seen->second is still the index of
    // the first occurrence.
    const auto [seen, inserted] = first.emplace(names[n], n);
    if (!inserted) {
      throw RunError("\"" + path + "\" " + where(n) + ": the name " +
                     quote_field(names[n].data(), names[n].data() + names[n].size()) +
                     " is repeated (first at " + where(seen->second) +
                     "); every name must be unique");
    }
  }
}

std::vector<std::string> read_name_file(const std::string& option,
                                        const std::string& path,
                                        int count,
                                        const char* what) {
  const std::string quoted = option + " file \"" + path + "\"";
  const int fd = open_input_file(path);
  if (fd < 0) throw RunError("cannot open " + quoted + ": " + std::strerror(errno));
  std::string text;
  // Failures are collected in reason rather than thrown at once, so that the descriptor is closed
  // on every path before the throw.
  std::string reason = not_regular_file_reason(fd);
  if (reason.empty()) {
    char block[1 << 16];
    while (true) {
      const ssize_t bytes = ::read(fd, block, sizeof block);
      if (bytes > 0) {
        text.append(block, static_cast<std::size_t>(bytes));
      } else if (bytes == 0) {
        break;
      } else if (errno != EINTR) {
        // Turned into text here because the close that follows may change errno.
        reason = std::strerror(errno);
        break;
      }
    }
  }
  ::close(fd);
  if (!reason.empty()) throw RunError("cannot read " + quoted + ": " + reason);
  // As in the matrix, a byte order mark is not part of the first name.
  const std::size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
  std::vector<std::string> names;
  for (std::size_t line = start; line < text.size();) {
    // Without a final newline find gives npos, which min cuts to the text's end, so the last line
    // still counts. "a\nb\n" and "a\nb" both give two names; a blank line between gives an empty
    // name, which check_names rejects.
    const std::size_t newline = std::min(text.find('\n', line), text.size());
    names.push_back(unquote_name(text.data() + line, text.data() + newline));
    line = newline + 1;
  }
  // A carriage return inside a name (old Mac line ends) says more than the
  // count of names it leads to.
  check_names(path, names, [](std::size_t n) { return "line " + std::to_string(n + 1); });
  if (static_cast<long long>(names.size()) != count) {
    throw RunError(option + " file \"" + path + "\" has " + std::to_string(names.size()) +
                   " names, but the matrix has " + std::to_string(count) + " " + what);
  }
  return names;
}

std::string name_or_number(const std::vector<std::string>& names, std::size_t n) {
  return n < names.size() ? names[n] : std::to_string(n + 1);
}

std::string name_for_message(const std::vector<std::string>& names, long long n, int first_number) {
  // Escaped, so that a control character (a NUL byte above all, which ends
  // the printed text) shows as what it is.
  if (static_cast<std::size_t>(n) < names.size()) {
    const std::string& name = names[static_cast<std::size_t>(n)];
    return quote_field(name.data(), name.data() + name.size());
  }
  // A negative n also lands here, as the cast above makes it huge. With n = 4 the text is "5"
  // counting from 1 and "4" counting from 0.
  return std::to_string(n + first_number);
}
