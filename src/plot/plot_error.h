#pragma once

// The one error type of sparsefactor-plot. Its message is the whole line the
// user sees after the program name: it names the file (and line, where there
// is one) and says what is wrong. Only plot_main.cpp catches it.

#include <stdexcept>

class PlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
