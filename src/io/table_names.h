#pragma once

// The names of a table's genes and samples: from a header line and a
// column of names in the matrix file itself, or from files of one name per
// line for a matrix without them. Names must be non-empty and unique, and
// hold no tab, newline or carriage return, which would break the lines of
// the result tables; an empty list means the table gave none, and the
// results then number the genes and samples from 1.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TableNames {
  std::vector<std::string> genes;
  std::vector<std::string> samples;
};

// A field as a name: surrounding white space dropped, then one pair of
// double quotes removed, a doubled quote inside read as one (as write.csv
// and pandas quote names).
std::string unquote_name(const char* begin, const char* end);

// A piece of text as one line of a message shows it: in double quotes,
// control characters escaped, long texts cut.
std::string quote_field(const char* begin, const char* end);

// The character of `name` that would end a field or a line of the
// tab-separated result tables ("a tab", "a newline", "a carriage return"),
// or null when it holds none; and what a message says of such a name.
const char* table_breaking_character(const std::string& name);
std::string table_breaking_text(const std::string& name, const char* character);

// Throws RunError for an empty or repeated name, or one that holds a tab, a
// newline or a carriage return. `where(n)` says where name
// n stands ("line 3, field 1"), for the message.
void check_names(const std::string& path,
                 const std::vector<std::string>& names,
                 const std::function<std::string(std::size_t)>& where);

// The names of FILE (--gene-names or --sample-names), one per line; there
// must be `count` of them.
std::vector<std::string> read_name_file(const std::string& option,
                                        const std::string& path,
                                        int count,
                                        const char* what);

// The name of gene or sample n (from 0): its own, or its number from 1 when
// the table has no names.
std::string name_or_number(const std::vector<std::string>& names, std::size_t n);

// The name of gene or sample n (from 0) as a message shows it: quoted, or
// its number when the table has no names, counted from `first_number` (1, as
// lines and fields are; 0 for Python, whose arrays count from 0).
std::string name_for_message(const std::vector<std::string>& names,
                             long long n,
                             int first_number = 1);
