#pragma once

// The text of "factors.tsv": a header line, then one tab-separated line per
// factor in the order of LAM, for read.delim and pandas.read_csv:
//
//   factor       the factor's number, from 1 (line k of LAM is factor k)
//   nonzero      its non-zero loadings
//   Z0           the weight of its sparse prior
//   phi_floor    TRUE when its PHI is held at the smallest normal double
//   share        its share of the data's total sum of squares
//   matches      the number of the earlier factor whose scores it matches
//                (|correlation| >= 0.99), or empty
//   top_genes    its ten genes of largest |loading|, largest first, each
//                with its sign ("+TP53,-MYC"): by name, or by number from 1
//                when the genes have no names
//   found        after the start from the consensus of restarts only: the
//                share of the restarts that found the factor (0.5 to 1)
//
// Numbers are written in the shortest form that reads back to the same
// double. No newline follows the last line.

#include <ostream>
#include <string>
#include <vector>

#include "io/table_names.h"
#include "model/factor_table.h"

void write_factor_table(std::ostream& out,
                        const std::vector<FactorRow>& rows,
                        const std::vector<std::string>& gene_names);

// The top_genes column of one row ("+TP53,-MYC").
std::string top_genes_text(const FactorRow& row, const std::vector<std::string>& gene_names);

// The shortest text that reads back to `value`, in the "C" form (full stop,
// no grouping) whatever the locale.
std::string exact_number_text(double value);
