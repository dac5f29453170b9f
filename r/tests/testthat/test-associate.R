# associate(), factors_by_share(), assay.type and gene_symbols, on the
# fixture of tests/data that the command line's report and the Python
# package are tested on too; the expected numbers are worked by hand.

data_dir <- file.path(dirname(dirname(Sys.getenv("SPARSEFACTOR_EXAMPLE"))), "tests", "data")
read_fixture <- function(name) {
  read.delim(file.path(data_dir, name), row.names = 1, check.names = FALSE,
             colClasses = c(sample = "character"))
}

# A fit as associate() reads it: its scores, samples in the row names.
fixture_fit <- function() {
  scores <- as.matrix(read_fixture("association-scores.tsv"))
  structure(list(scores = scores), class = "sparsefactor_fit")
}

two_sided_normal <- function(z) 2 * pnorm(z, lower.tail = FALSE)
perfect <- two_sided_normal(4 / sqrt(5.25))
mixed <- two_sided_normal(2 / sqrt(5.25))
dose_p <- 2 * (0.5 - (atan(4 / 3) + 12 / 25) / pi)

test_that("associate gives the hand-worked table", {
  table <- associate(fixture_fit(), read_fixture("association-samples.tsv"))
  expect_identical(names(table), c("annotation", "group", "test", "factor", "samples",
                                   "in_group", "effect", "p_value", "p_adjusted", "best"))
  expect_identical(table$annotation, c(rep("kind", 4), "dose", "dose"))
  expect_identical(table$group, c("A", "A", "B", "B", NA, NA))
  expect_identical(table$factor, c(1L, 2L, 1L, 2L, 1L, 2L))
  expect_identical(table$samples, c(6L, 6L, 6L, 6L, 5L, 5L))
  expect_equal(table$effect[1:5], c(-1, -5 / 9, 1, 5 / 9, 0.8), tolerance = 1e-15)
  expect_equal(table$p_value[1:5], c(perfect, mixed, perfect, mixed, dose_p), tolerance = 1e-12)
  expect_equal(table$p_adjusted[1], 2 * dose_p, tolerance = 1e-12)
  expect_identical(table$best, c(TRUE, FALSE, FALSE, FALSE, TRUE, FALSE))
})

test_that("annotations are matched by name and taken as users hold them", {
  fit <- fixture_fit()
  annotations <- read_fixture("association-samples.tsv")
  reference <- associate(fit, annotations)
  shuffled <- annotations[6:1, ]
  shuffled$kind <- factor(shuffled$kind)
  expect_identical(associate(fit, shuffled), reference)
  if (requireNamespace("S4Vectors", quietly = TRUE)) {
    expect_identical(associate(fit, S4Vectors::DataFrame(annotations)), reference)
  }
  unnamed <- fit
  rownames(unnamed$scores) <- NULL
  expect_identical(associate(unnamed, annotations), reference)
})

test_that("associate's errors", {
  fit <- fixture_fit()
  annotations <- read_fixture("association-samples.tsv")
  other <- annotations
  rownames(other) <- paste0("x", 1:6)
  unnamed <- fit
  rownames(unnamed$scores) <- NULL
  expect_error(associate(fit, other), "no row name of the annotations is a sample",
               class = "sparsefactor_input_error")
  expect_error(associate(unnamed, annotations[1:4, ]), "have 4 rows but the fit has 6",
               class = "sparsefactor_input_error")
  expect_error(associate(fit, as.matrix(annotations)), "must be a data.frame",
               class = "sparsefactor_input_error")
  expect_error(associate(fit$scores, annotations), "takes a fit",
               class = "sparsefactor_input_error")
})

example_matrix <- function() {
  example <- as.matrix(read.delim(Sys.getenv("SPARSEFACTOR_EXAMPLE"), header = FALSE))
  Y <- t(example)
  dimnames(Y) <- list(sprintf("ENSG%05d", seq_len(nrow(Y))), paste0("s", seq_len(ncol(Y))))
  Y
}

test_that("factors_by_share orders by share with the running total", {
  result <- fit(example_matrix(), nf = 12, seed = 7, threads = 1)
  table <- factors_by_share(result)
  expect_identical(table$share, sort(result$factors$share, decreasing = TRUE))
  expect_equal(table$cumulative_share, cumsum(table$share), tolerance = 1e-15)
  expect_identical(match("cumulative_share", names(table)), match("share", names(table)) + 1L)
  expect_identical(sort(table$factor), result$factors$factor)
})

test_that("assay.type chooses the assay and gene_symbols names the top genes", {
  skip_if_not_installed("SummarizedExperiment")
  Y <- example_matrix()
  symbols <- ifelse(seq_len(nrow(Y)) %% 2 == 1, sprintf("SYM%d", seq_len(nrow(Y))), NA)
  se <- SummarizedExperiment::SummarizedExperiment(
    assays = list(counts = Y * 0 + 1, logcounts = Y),
    rowData = S4Vectors::DataFrame(symbol = symbols))
  reference <- fit(Y, nf = 12, seed = 7, threads = 1)
  # logcounts by default, though counts comes first; the summary says so.
  default <- fit(se, nf = 12, seed = 7, threads = 1, gene_symbols = "symbol")
  expect_identical(default$assay, "logcounts")
  expect_identical(default$loadings, reference$loadings)
  expect_output(print(default), "fitted the assay \"logcounts\"")
  genes <- sub("^[+-]", "", unlist(strsplit(default$factors$top_genes, ",")))
  expect_true(length(genes) > 0)
  numbers <- as.integer(sub("^(SYM|ENSG)0*", "", genes))
  expect_true(all(ifelse(startsWith(genes, "SYM"), numbers %% 2 == 1, numbers %% 2 == 0)))

  se_counts <- SummarizedExperiment::SummarizedExperiment(assays = list(counts = Y))
  expect_identical(fit(se_counts, nf = 12, seed = 7, threads = 1)$assay, "counts")
  expect_identical(fit(se, nf = 12, seed = 7, threads = 1, assay.type = "logcounts")$loadings,
                   reference$loadings)
  expect_error(fit(se, assay.type = "normcounts"),
               "assay.type \"normcounts\" is not an assay .* \"counts\", \"logcounts\"",
               class = "sparsefactor_input_error")
  expect_error(fit(se, gene_symbols = "gene_short_name"),
               "gene_symbols \"gene_short_name\" is not a column of rowData",
               class = "sparsefactor_input_error")
  expect_error(fit(Y, assay.type = "logcounts"), "applies to a SummarizedExperiment",
               class = "sparsefactor_input_error")
})
