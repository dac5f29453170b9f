\name{runSparseFactor}
\alias{runSparseFactor}
\title{Fit the Sparse Factor Model to a SingleCellExperiment}
\description{
  Fits the model to an assay of a \code{SingleCellExperiment}
  (\code{assay.type}: by default \code{"logcounts"} when there is one,
  else the first) and keeps the fit in it, as the field's \code{runPCA} keeps its own.
}
\usage{
runSparseFactor(x, ...)
}
\arguments{
  \item{x}{a \code{SingleCellExperiment}, genes in rows and cells in
    columns.}
  \item{\dots}{the options of \code{\link{fit}}: \code{nf}, \code{seed},
    \code{threads}, \code{prune_underflow}, \code{out}, \code{assay.type},
    \code{gene_symbols}.}
}
\value{
  \code{x}, with the cells' factor scores as the reduced dimension
  \code{reducedDim(x, "sparsefactor")} (cells x factors), the genes'
  loadings as its attribute \code{"loadings"} (genes x factors), and the
  table of the factors (the \code{factors} of \code{\link{fit}}) in
  \code{metadata(x)$sparsefactor}.
}
\seealso{\code{\link{fit}}}
\examples{
if (requireNamespace("SingleCellExperiment", quietly = TRUE)) {
  counts <- matrix(rpois(60 * 40, 5), 60, 40,
                   dimnames = list(paste0("g", 1:60), paste0("c", 1:40)))
  sce <- SingleCellExperiment::SingleCellExperiment(
    assays = list(logcounts = log1p(counts)))
  sce <- runSparseFactor(sce, nf = 5, seed = 1, threads = 1)
  dim(SingleCellExperiment::reducedDim(sce, "sparsefactor"))
}
}
