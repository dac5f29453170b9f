#pragma once

// The large matrices of a run (the input as read, the data, the model state)
// are allocated through allocate_matrix, so that a matrix too large for the
// machine ends the run with an AllocationError (a RunError) that names it
// and its size instead of an uncaught std::bad_alloc, which would abort
// without saying what was being allocated. It evaluates an Eigen expression into its plain matrix:
//   state.LAM = allocate_matrix("LAM", Eigen::MatrixXd::Zero(P, K));

#include <Eigen/Dense>
#include <cstdio>
#include <new>
#include <string>

#include "base/run_error.h"

// "cannot allocate <name> (<rows> x <cols> doubles, <size> MB)"; the size is
// in decimal megabytes, computed in floating point so that no product of the
// two counts can overflow.
inline std::string allocation_failure_text(const char* name, Eigen::Index rows, Eigen::Index cols) {
  const double megabytes =
      static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double) / 1e6;
  char size[64];
  std::snprintf(size, sizeof size, "%.0f", megabytes);
  return std::string("cannot allocate ") + name + " (" + std::to_string(rows) + " x " +
         std::to_string(cols) + " doubles, " + size + " MB)";
}

template <typename Expression>
typename Expression::PlainObject allocate_matrix(const char* name,
                                                 const Eigen::DenseBase<Expression>& value) {
  try {
    return typename Expression::PlainObject(value);
  } catch (const std::bad_alloc&) {
    throw AllocationError(allocation_failure_text(name, value.rows(), value.cols()));
  }
}
