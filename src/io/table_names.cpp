#include "io/table_names.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <unordered_map>

#include "base/run_error.h"
#include "io/field_conversion.h"

std::string unquote_name(const char* begin, const char* end) {
  while (begin < end && is_c_space(*begin)) ++begin;
  while (end > begin && is_c_space(end[-1])) --end;
  if (end - begin < 2 || *begin != '"' || end[-1] != '"') return std::string(begin, end);
  std::string name;
  for (const char* c = begin + 1; c < end - 1; ++c) {
    name += *c;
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
    const auto [seen, inserted] = first.emplace(names[n], n);
    if (!inserted) {
      throw RunError("\"" + path + "\" " + where(n) + ": the name \"" + names[n] +
                     "\" is repeated (first at " + where(seen->second) +
                     "); every name must be unique");
    }
  }
}

std::vector<std::string> read_name_file(const std::string& option,
                                        const std::string& path,
                                        int count,
                                        const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw RunError("cannot open " + option + " file \"" + path + "\": " + std::strerror(errno));
  }
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    names.push_back(unquote_name(line.data(), line.data() + line.size()));
  }
  if (in.bad()) {
    throw RunError("cannot read " + option + " file \"" + path + "\": " + std::strerror(errno));
  }
  if (static_cast<long long>(names.size()) != count) {
    throw RunError(option + " file \"" + path + "\" has " + std::to_string(names.size()) +
                   " names, but the matrix has " + std::to_string(count) + " " + what);
  }
  check_names(path, names, [](std::size_t n) { return "line " + std::to_string(n + 1); });
  return names;
}

std::string name_or_number(const std::vector<std::string>& names, std::size_t n) {
  return n < names.size() ? names[n] : std::to_string(n + 1);
}

std::string name_for_message(const std::vector<std::string>& names, long long n) {
  const std::string name = name_or_number(names, static_cast<std::size_t>(n));
  return static_cast<std::size_t>(n) < names.size() ? "\"" + name + "\"" : name;
}
