#pragma once

// The reader's checks on the values, for a matrix that reaches the fit
// without a file (the Python and R bindings): the fit needs at least one
// gene and one sample, finite values, and a gene that is not 0.0 in every
// sample (it would have no residual variance to fit). Places are named by
// gene and sample, by name where the table has names, as the reader names
// them.

#include <Eigen/Dense>

#include "io/table_names.h"

// Y is P genes x N samples. Throws RunError for the first value (in the order
// of Y's memory: sample by sample) that is infinity or not-a-number, then for
// the genes that are 0.0 in every sample.
void check_matrix_values(const Eigen::MatrixXd& Y, const TableNames& names);
