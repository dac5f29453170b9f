\name{sparsefactor-package}
\alias{sparsefactor-package}
\alias{sparsefactor}
\docType{package}
\title{Sparse Bayesian Factor Analysis of Expression Matrices}
\description{
  Fits a sparse Bayesian factor model to a gene expression matrix: the
  genes' expression across the samples is explained by a few factors, each
  loading on a set of genes and exactly zero on all the others (a sparse
  factor), or on most genes (a dense factor, such as a batch effect). The
  fit removes the factors the data does not need.

  \code{\link{fit}} fits a matrix, a data.frame, a
  \code{SummarizedExperiment} (a \code{SingleCellExperiment} included) or
  an \code{ExpressionSet}; \code{\link{runSparseFactor}} keeps the fit in a
  \code{SingleCellExperiment} as a reduced dimension. The fit is the one of
  the \command{sparsefactor} command line program, run in this process on
  the same library: the same matrix, seed and options give the same
  numbers, bit for bit, and \code{out} writes the program's result files.
}
\details{
  The package's version is the program's:
  \code{packageVersion("sparsefactor")}.
}
\seealso{
  \code{\link{fit}}, \code{\link{print.sparsefactor_fit}},
  \code{\link{runSparseFactor}}
}
\examples{
Y <- matrix(rnorm(40 * 20), 40, 20)
result <- fit(Y, nf = 5, seed = 1)
result
}
\keyword{package}
\keyword{multivariate}
