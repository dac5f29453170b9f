\name{fit}
\alias{fit}
\title{Fit the Sparse Factor Model to an Expression Matrix}
\description{
  Fits the sparse Bayesian factor model to a matrix of genes by samples and
  returns the loadings, the factor scores and the other estimates of the
  fit.
}
\usage{
fit(Y, nf = 50, seed = NULL, genes_in_rows = TRUE, threads = NULL,
    prune_underflow = FALSE, out = NULL, start = "pca", assay.type = NULL,
    gene_symbols = NULL, centre = FALSE, restarts = 20)
}
\arguments{
  \item{Y}{the expression matrix, genes in rows and samples in columns
    (samples in rows with \code{genes_in_rows = FALSE}): a numeric matrix,
    a data.frame of numbers, a \code{SummarizedExperiment} or
    \code{SingleCellExperiment} (the assay \code{assay.type}) or an
    \code{ExpressionSet} (\code{exprs()}); a sparse \code{Matrix} (such
    as a \code{dgCMatrix}) or a \code{DelayedMatrix} is made dense once,
    with a message giving its size. Its row and column names name
    the genes and samples of the result; they must be non-empty and
    unique. Every value must be finite, and no gene may be 0 in every
    sample. The values are centred only with \code{centre = TRUE}. Values
    of any size are fitted: those whose root mean square lies outside 0.25
    to 10,000 are multiplied by the power of two that brings it between 1
    and 2 for the fit (outside that range the fit keeps few factors or
    none), and every result is given back in the data's units. Values that
    look like counts or unlogged intensities (none negative, the largest 15
    or more times the mean of the non-zero values) give a warning: the model
    expects values on a log scale, such as \code{log1p(x)}.
    A double matrix of genes by samples (also a
    \code{SummarizedExperiment}'s assay that is one) is read where it lies,
    without a copy, and never changed; any other input (integers, a
    data.frame, \code{genes_in_rows = FALSE}, which transposes) is copied
    once.}
  \item{nf}{the number of factors to start from, a whole number from 1 to
    2147483647. The fit removes the factors the data does not need, so
    start above the number expected.}
  \item{seed}{the seed of the start's random numbers: a whole number from 0 to
    2^53, or its decimal digits as a string (up to
    \code{"18446744073709551615"}; doubles above 2^53 do not hold every
    whole number). \code{NULL} draws one from the clock and the process,
    kept in the result's \code{seed}.}
  \item{genes_in_rows}{\code{TRUE} when the rows of \code{Y} are the
    genes; \code{FALSE} takes samples in rows. A
    \code{SummarizedExperiment} or an \code{ExpressionSet} always has the
    genes in rows.}
  \item{threads}{the number of threads the fit runs on, fixed, as
    \env{OMP_NUM_THREADS} fixes it for the command line. \code{NULL}, the
    default, lets the team follow the cores that other programs leave
    free, re-sized while the fit runs (or fixes it at
    \env{OMP_NUM_THREADS}, when that is set). The results are the same,
    bit for bit, on any number of threads.}
  \item{prune_underflow}{\code{TRUE} removes a factor once its shrinkage
    \code{PHI} falls below the range of doubles; only for comparing with
    results computed that way.}
  \item{start}{where the loadings start: \code{"pca"} (the default), the
    data's principal components rotated towards sparse, independent
    factors, which gives one factor per gene module; or \code{"random"},
    independent normal draws, as earlier versions did (the command line's
    \option{--start}).}
  \item{assay.type}{for a \code{SummarizedExperiment} or
    \code{SingleCellExperiment}: the name of the assay to fit. \code{NULL},
    the default, takes \code{"logcounts"} when there is one, else the
    first assay; the result's \code{assay} and its summary say which.}
  \item{gene_symbols}{for a \code{SummarizedExperiment}: the column of
    \code{rowData} that names the genes in the factor table's
    \code{top_genes} (symbols beside the ids of the row names); a gene
    whose symbol is missing keeps its row name.}
  \item{restarts}{fits of four fifths of the samples, each from a seed of
    its own drawn from \code{seed}, whose factors found by at least half of
    them start the fit of every sample (default 20: factors that hold
    across samples and seeds); 1 is a single fit (the command line's
    \option{--restarts}).}
  \item{out}{the path of an existing directory that receives the command
    line program's result files (\file{loadings.tsv}, \file{scores.tsv},
    \file{factors.tsv}, the snapshot files and the marker \file{final}),
    or \code{NULL} for none. Nothing is printed on the standard output.}
  \item{centre}{\code{TRUE} subtracts each gene's mean over the samples
    before the fit (the command line's \option{--centre}); the means are in
    \code{gene_means}. Without it the model describes the values as given,
    with a warning when the genes' means are large against their spread.}
}
\value{
  A list of class \code{sparsefactor_fit}, with \code{K} the number of
  factors kept, \code{P} the genes and \code{N} the samples:
  \item{loadings}{P x K matrix: the genes' loadings on the factors, many
    exactly 0; rows named by the genes, columns \code{factor1},
    \code{factor2}, \ldots}
  \item{scores}{N x K matrix: the samples' factor scores (posterior
    means), rows named by the samples.}
  \item{z}{2 x K matrix: the weights of each factor's sparse (row
    \code{"sparse"}) and dense (row \code{"dense"}) prior.}
  \item{psi}{vector of P: the genes' residual variances.}
  \item{phi, tau}{vectors of K: the shrinkage of each factor.}
  \item{theta, delta}{P x K matrices: the local shrinkage of each
    loading.}
  \item{exx}{K x K matrix: the sum over the samples of the factors'
    second moments.}
  \item{logv}{vector of 2: the log mixing weights of the sparse and the
    dense prior.}
  \item{iterations}{the last iteration of the fit (counted from 0).}
  \item{converged}{\code{TRUE} when the fit converged.}
  \item{nonzero}{the number of non-zero loadings.}
  \item{seed}{the seed, as a string of digits: \code{fit(Y, seed =
    result$seed)} repeats the fit.}
  \item{threads}{integer vector: the \code{smallest} and \code{largest}
    team of threads the iterations ran on.}
  \item{factors}{data.frame, one row per factor, as the command line's
    \file{factors.tsv}: \code{factor} (its number), \code{nonzero} (its
    non-zero loadings, integer), \code{Z0} (the weight of its sparse
    prior), \code{phi_floor} (\code{TRUE} when its \code{PHI} is held at
    the smallest double), \code{share} (its share of the data's sum of
    squares), \code{matches} (the first earlier factor whose scores it
    matches, or \code{NA}) and \code{top_genes} (its ten genes of largest
    loading, with their signs); after restarts also \code{found}, the
    share of the restarts that found the factor.}
  \item{restarts, found}{the restarts whose consensus started the fit (0
    for a single fit), and the factors at least half of them found.}
  \item{factor_kinds}{integer vector: how many factors are \code{sparse}
    and \code{dense}, how many have \code{PHI} at the floor
    (\code{phi_floor}), and the groups of factors with matching scores
    (\code{matching_groups}).}
  \item{nf}{the \code{nf} the fit started from.}
  \item{assay}{the assay fitted, for a \code{SummarizedExperiment}; else
    \code{NULL}.}
  \item{scale_exponent}{the fit ran on the values times
    \code{2^scale_exponent} (0 for values fitted as they are). Every
    quantity above is in the data's units: \code{loadings} in those of the
    values, \code{psi}, \code{phi} and \code{theta} in their squares,
    \code{tau} and \code{delta} in their inverse squares.}
  \item{gene_means}{vector of P: the means subtracted with
    \code{centre = TRUE}, or \code{NULL}.}
  \item{fitted_data}{what was fitted, as the summary says it: \code{"fitted
    100 samples by 500 genes"}, with the first names of each.}
  \item{empty_fit}{what a fit that kept no factor means and what to
    check; printed when K = 0.}
  A fit that keeps no factor has K = 0: matrices with no column and a
  \code{factors} table with no row.
}
\section{Errors}{
  Errors are conditions of class \code{sparsefactor_input_error} (a value
  or an option the fit cannot take), \code{sparsefactor_memory_error} (the
  fit does not fit in memory) or \code{sparsefactor_file_error} (the
  \code{out} directory), all of class \code{sparsefactor_error}, with the
  command line's messages. An interrupt (Ctrl-C, Esc) stops the fit
  between two iterations.
}
\seealso{
  \code{\link{runSparseFactor}} for a \code{SingleCellExperiment};
  \code{\link{associate}} for the factors against the samples'
  annotations, and the factors by share; \code{\link{print.sparsefactor_fit}}.
}
\examples{
set.seed(1)
genes <- paste0("g", 1:60)
Y <- matrix(rnorm(60 * 30), 60, 30, dimnames = list(genes, paste0("s", 1:30)))
Y[1:10, ] <- Y[1:10, ] + outer(rep(2, 10), rnorm(30))
result <- fit(Y, nf = 5, seed = 1, threads = 1)
result
head(result$loadings)
result$factors
}
\keyword{multivariate}
