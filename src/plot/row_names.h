#pragma once

// The names of the genes or samples, from the first column of a names table
// of the result directory ("loadings.tsv", "scores.tsv"): a header line,
// then one tab-separated line per gene or sample that starts with its name.
// Only that first field is read; the values after it are the plain matrix
// files' business. Older result directories have no such table, and then the
// names are the 1-based numbers "1", "2", ...
//
// A table whose line count does not match the matrices is from another fit
// or half written: a PlotError names the file, rather than a picture
// labelling genes with their neighbours' names.

#include <string>
#include <vector>

// `count` is the number of names expected, `noun` what they name ("gene"),
// `counted_in` what gives the count, for the message ("EX has 3 lines").
std::vector<std::string> read_row_names(const std::string& path,
                                        int count,
                                        const char* noun,
                                        const std::string& counted_in);
