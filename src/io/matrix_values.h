#pragma once

// The reader's checks on the values, for a matrix that reaches the fit
// without a file (the Python and R bindings): the fit needs at least one
// gene and one sample, finite values small enough that the sum of their
// squares is finite too, and a gene that is not 0.0 in every sample (it
// would have no residual variance to fit). Places are named by
// gene and sample, by name where the table has names, as the reader names
// them.

#include <Eigen/Dense>
#include <string>
#include <vector>

#include "io/table_names.h"

// The largest magnitude a matrix of `lines` x `fields` values may hold: at
// most that, the sum of the squares of all its values, which the fit forms
// (and the residual variances are of its order), stays a finite double.
// Beyond it the fit would end at once with an infinite residual variance.
double largest_fittable_value(long long lines, long long fields);

// Y is P genes x N samples. Throws RunError for a name that holds a tab, a
// newline or a carriage return, then for the first value (in the order
// of Y's memory: sample by sample) that is infinity or not-a-number, then for
// the largest value if it is above largest_fittable_value, then for the genes
// that are 0.0 in every sample. Genes and samples without names are
// numbered from `first_number`, as the host's language counts.
void check_matrix_values(const Eigen::Ref<const Eigen::MatrixXd>& Y,
                         const TableNames& names,
                         int first_number = 1);

// The genes whose flag in `seen_nonzero` is 0, as the messages list them:
// the first five by number (gene i as i + number_offset + 1) and, where the
// genes have names, by name, then how many more. Sets *count to how many
// there are; the list is empty when there are none.
std::string zero_gene_list(const std::vector<char>& seen_nonzero,
                           const std::vector<std::string>& gene_names,
                           int number_offset,
                           int* count);
