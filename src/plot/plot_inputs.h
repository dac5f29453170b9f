#pragma once

// What the picture is drawn from, read from a result directory and checked
// against each other:
//   "LAM"           line k holds the loadings of factor k on the P genes (K x P)
//   "Z"             line j holds the weight of prior component j for each factor (2 x K)
//   "EX"            line j holds the K factor scores of sample j (N x K)
//   "itr"           the iteration of this snapshot, and its seal: the fit
//                   removes it before it replaces the other files and
//                   writes it after them
//   "final"         present once the fit has converged
//   "command.txt"   the run record, for the input's name
//   "loadings.tsv"  and "scores.tsv", for the gene and sample names
// Factor k is line k of "LAM", column k of "Z" and of "EX". Factors are
// numbered from 1 in that order in everything this program shows, as in
// "factors.tsv".

#include <string>
#include <vector>

#include "plot/result_matrix.h"

struct PlotInputs {
  ResultMatrix LAM;                       // K x P, as in the file
  ResultMatrix Z;                         // 2 x K, as in the file
  ResultMatrix EX;                        // N x K, as in the file
  std::vector<std::string> gene_names;    // P names
  std::vector<std::string> sample_names;  // N names
  std::string input_name;                 // "" when the run record does not say
  int itr = -1;
  bool converged = false;
};

// Throws PlotError for a missing directory, a directory without "itr" (it
// holds no whole snapshot), an unreadable or malformed file, a fit without
// factors (nothing to draw), and shapes that do not match "LAM". Only "itr",
// "LAM", "Z" and "EX" must be present. A seal that changes while the files
// are read (a run is replacing them) makes the reading start again, at most
// three times.
PlotInputs read_plot_inputs(const std::string& result_dir);
