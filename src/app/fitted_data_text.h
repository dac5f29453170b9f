#pragma once

// The summary's lines about the data the fit was given, for the command
// line and the packages alike: what was fitted, by counts and first names,
// so that a matrix taken the wrong way round shows at once; and what a fit
// that kept no factor means and what to check.

#include <string>

#include "io/table_names.h"

// "fitted 128 samples by 12,625 genes (samples "01005", "01010", ...; genes
// "1000_at", "1001_at", ...)", with the first two names of each list that
// has names, and no parentheses when neither has.
std::string fitted_data_text(int N, int P, const TableNames& names);

// For a fit that kept no factor: what that means, and what to check, given
// the samples N.
std::string empty_fit_text(int N);

// A count as the summary writes it, its thousands grouped: "12,625".
std::string grouped_count(long long count);
