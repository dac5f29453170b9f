#pragma once

// The plain-text table that goes beside the picture, printed on standard
// output. Tab-separated, so that scripts can split it:
//   factor <TAB> nonzero <TAB> Z0 <TAB> Z1        header
//   k <TAB> count <TAB> Z(0,k) <TAB> Z(1,k)       one line per factor, from 1
// then one "name <TAB> value" line each for the number of variables, the
// variables left out (every loading exactly zero), the NaN loadings, the
// variables per pixel column and the colour scale (the |LAM| at which the
// colours reach full red or blue). Numbers are in %g notation.

#include <string>

#include "plot/loadings_layout.h"
#include "plot/plot_inputs.h"

std::string plot_summary(const PlotInputs& inputs, const LoadingsLayout& layout);
