#pragma once

// The exact tables of a snapshot, for read.delim, pandas.read_csv and
// np.loadtxt: "loadings.tsv", one line per gene under a header line "gene"
// and the factors' names ("factor1", "factor2", ...: the columns of LAM
// from 1), "scores.tsv", one line per sample under "sample" and the
// factors' names, and, for data centred before the fit, "gene_means.tsv",
// one line per gene under "gene" and "mean". Each line starts
// with the gene's or the sample's name (its number from 1 when the input
// has no names), then a tab-separated value per factor in the shortest form
// that reads back to the same double. No newline follows the last line.

#include <Eigen/Dense>
#include <ostream>
#include <string>
#include <vector>

// LAM is P x K.
void write_loadings_table(std::ostream& out,
                          const Eigen::MatrixXd& LAM,
                          const std::vector<std::string>& gene_names);

// EX is K x N.
void write_scores_table(std::ostream& out,
                        const Eigen::MatrixXd& EX,
                        const std::vector<std::string>& sample_names);

// The means subtracted from the genes (P).
void write_gene_means_table(std::ostream& out,
                            const Eigen::VectorXd& means,
                            const std::vector<std::string>& gene_names);
