#pragma once

// The error that ends a run at one of its edges (options, output directory,
// input file). It carries one line that names the option, file, line or field
// and says what is wrong; main prints it on standard error as
// "sparsefactor: <message>" and returns status 1, after every file has been
// closed by unwinding.

#include <stdexcept>
#include <string>

class RunError : public std::runtime_error {
 public:
  explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

// A matrix too large for the machine (base/allocate_matrix.h): a RunError
// like any other for the command line, which ends the run with it, and a
// memory error for a host that embeds the library.
class AllocationError : public RunError {
 public:
  explicit AllocationError(const std::string& message) : RunError(message) {}
};
