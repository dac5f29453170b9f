# The fit kept inside a SingleCellExperiment, where the field's own tools
# keep a reduced dimension (as runPCA does): the scores as the reduced
# dimension "sparsefactor", the loadings as its attribute "loadings", the
# factor table in the metadata.
runSparseFactor <- function(x, ...) {
  if (!methods::is(x, "SingleCellExperiment") ||
      !requireNamespace("SingleCellExperiment", quietly = TRUE)) {
    input_error(sprintf("runSparseFactor takes a SingleCellExperiment; this is a %s (use fit())",
                        class(x)[1]))
  }
  result <- fit(x, ...)
  scores <- result$scores
  attr(scores, "loadings") <- result$loadings
  SingleCellExperiment::reducedDim(x, "sparsefactor") <- scores
  S4Vectors::metadata(x)$sparsefactor <- result$factors
  x
}
